// The tree walk: which files an operand stands for, in which order, under which header line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hash/file_hasher.h"
#include "hash/reporter.h"
#include "qvex/dir_enum.h"
#include "qvex/native_text.h"
#include "qvex/text/owned_str.h"
#include "qvex/tree_prefetch.h"
#include "qvex/unique_find.h"

namespace sumrix::hash {

// A path buffer holds this many characters, plus the terminator.
inline constexpr int32_t kPathChars = 32768;

struct WalkSettings {
  bool recursive = false;
  bool stopOnFailure = true;
};

class TreeWalker {
 public:
  // Header lines and the walk's own messages go to `reporter`; `job` and `reporter` must outlive
  // the walker.
  TreeWalker(TFileHasher& job, Reporter& reporter, WalkSettings settings)
      : job_(job), reporter_(reporter), settings_(settings) {}

  // Hashes every file that the pattern in `path` (a buffer of kPathChars + 1 characters) stands
  // for, its directory's header line first; walks the subdirectories afterwards when recursive.
  // `nameIndex` is where entry names are written, `displayOffset` how many leading characters
  // messages skip. False only when the pattern cannot be enumerated, `nameIndex` <= 0 or the
  // reporter has stopped (then no further file is opened). A stop on failure that leaves part
  // of a directory unread is told to the reporter (Reporter::Skipped).
  bool WalkDir(qvex::NChar* path, int32_t nameIndex, int32_t displayOffset);

  // Names the files of the walks that follow by `prefix` and their path below the operand
  // ("data/" and "sub/b.txt"), as list formats name them; null (the default) names them by
  // their name alone, under their directory's header. The text must outlive those walks.
  void SetShownPrefix(const qvex::NChar* prefix) { shownPrefix_ = prefix; }

  // Hashes standard input as the file `name` after the files queued before. The next file's
  // directory gets its header again: the line of standard input belongs to none. True when its
  // digest was finished.
  bool HashStdin(const qvex::NChar* name);

  // True once the walk met a failure of its own: a pattern it could not enumerate, a path too
  // long for the buffer. (Files that fail are the job's to count.)
  bool Failed() const { return failed_; }

 private:
  // A subdirectory that a listing found, walked once the listing is done.
  struct Subdir {
    std::basic_string<qvex::NChar> name;
    bool isLink;
    uint64_t after;  // the job's next file number when it was listed
  };
  // A directory whose files are done and whose subdirectories are being walked. Its enumeration
  // stays open, held here: the subdirectories are opened from it.
  struct Level {
    qvex::UniqueFind find;
    int32_t nameIndex;  // where its entries' names start in the path
    bool known;         // its identity is on ancestors_
    std::vector<Subdir> subdirs;
    size_t next;  // the first of subdirs not walked yet
  };

  // One directory's listing: where it is, what it found and how it ended.
  struct Listing {
    qvex::FindHandle find = nullptr;
    qvex::NChar* path = nullptr;  // the walk's buffer; entry names go at nameIndex
    int32_t nameIndex = 0;
    int32_t displayOffset = 0;
    std::vector<Subdir> subdirs;  // kept for the walk once the files are done
    uint64_t firstTicket = 0;     // the job's number for the listing's first file
    uint64_t handed = 0;          // files handed to the job
    bool headerDone = false;
    bool probed = false;         // a file of it told whether the tree comes from the device
    bool stopped = false;        // the job stopped: a file failed (stop on failure) or output did
    bool stoppedAtName = false;  // the listing stopped at a name too long for the buffer
  };

  // Lists the directory of `find` (null when the pattern could not be opened: "not found",
  // false), whose first entry is `first`: hashes its files and, unless it leads back into a
  // directory being walked, leaves it on levels_ with the subdirectories it found.
  bool ListDir(qvex::UniqueFind find, const qvex::FindEntry& first, qvex::NChar* path,
               int32_t nameIndex, int32_t displayOffset);
  // Takes the directory of `find` onto ancestors_ when its identity is known (*known). False,
  // with the loop told, when it is one of them already.
  bool EnterDir(qvex::FindHandle find, const qvex::NChar* path, int32_t displayOffset, bool* known);
  // Hands the listing's files to the job, from `first` on, and keeps its subdirectories when
  // recursive, until the listing ends or a stop; then finishes the files queued.
  void QueueListedFiles(const qvex::FindEntry& first, Listing& listing);
  // Tells that `name` does not fit the path buffer, after the lines of the files before it.
  // False when the listing stops there.
  bool TellLongName(const qvex::NChar* name, Listing& listing);
  // Writes the file's name into the path, prints the directory's header before its first file
  // and queues the file. False when the listing stops there.
  bool QueueListedFile(const qvex::FindEntry& entry, size_t length, Listing& listing);
  // After a stop: drops the subdirectories listed after the file that stopped it and tells the
  // reporter when anything of the directory was left unread.
  void TellCutShort(Listing& listing);
  // Walks the subdirectories of every level on levels_, deepest first, until none is left.
  void WalkLevels(qvex::NChar* path, int32_t displayOffset);
  // A stop on failure among the subdirectories of `level`: those after the failed one are
  // skipped, and the reporter is told when there are any.
  void StopLevel(Level& level, const qvex::NChar* path, int32_t displayOffset);
  // True when the listing of `find` holds another entry the walk would have taken: a file, or a
  // subdirectory when recursive. Reads the listing on.
  bool MoreToList(qvex::FindHandle find) const;
  void PrintLoop(const qvex::NChar* path, int32_t displayOffset);
  void PrintHeaderOnce(qvex::NChar* path, int32_t nameIndex, int32_t displayOffset);
  // Reads the operand's tree ahead of the walk when the file `file` is not in the system's
  // caches, unless a reading ahead is under way.
  void ReadAheadIfCold(const qvex::FileRef& file, Listing& listing);

  TFileHasher& job_;
  Reporter& reporter_;
  const WalkSettings settings_;
  // The directory whose header was printed last: consecutive files of one directory share one
  // header, also across operands.
  qvex::OwnedText<qvex::NChar> lastListedDir_;
  bool listedAny_ = false;
  const qvex::NChar* shownPrefix_ = nullptr;
  int32_t rootIndex_ = 0;  // where the path below the operand starts in the walk's buffer
  std::basic_string<qvex::NChar> shown_;  // a file's name as list formats show it
  bool failed_ = false;
  // The directories being walked, outermost first: a stack of their own rather than nested
  // calls, so that the depth of a tree is bounded by the path buffer alone, never by the
  // thread's stack.
  std::vector<Level> levels_;
  // Their identities. Links to a parent are caught where they are listed; this catches every
  // other way back (links between branches, bind mounts).
  std::vector<qvex::DirIdentity> ancestors_;
  // Reads the operand's tree ahead of the walk once it is seen to come from the device; null
  // while it comes from the caches.
  std::unique_ptr<qvex::TreePrefetch> readAhead_;
  uint64_t filesWalked_ = 0;  // files of the operand handed to the job
};

namespace testing {
// A function the walk calls once a directory's listing has begun and before any of its files is
// opened, with the pattern being listed ("…/dir/*"), so that a test can change the directory
// between its listing and the reading of its files. Null (the default) calls nothing. Tests
// only: the program never calls it.
void SetListingHook(void (*hook)(const qvex::NChar* pattern));
// On: every walk reads its tree ahead (qvex::TreePrefetch), cold or not. Tests only: the
// program never calls it.
void SetReadAheadAlways(bool on);
}  // namespace testing

}  // namespace sumrix::hash
