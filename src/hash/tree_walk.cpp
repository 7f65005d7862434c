// WalkDir: a directory's files first, in the order the file system lists them, then its
// subdirectories depth first, each completely before the next.
//
// The directories on the way down are kept on a stack of the walker's own (levels_), not in
// nested calls: a tree may be as deep as the path buffer allows, some 16,000 levels of
// one-character names, which would overflow the thread's stack long before.
#include "hash/tree_walk.h"

#include <algorithm>
#include <string>
#include <utility>

#include "hash/stdin_hasher.h"

namespace sumrix::hash {

using qvex::NChar;

namespace {

using NString = std::basic_string<NChar>;

// The length of `name` as it is copied: a UTF-16 name that ends in the first half of a
// surrogate pair loses that half, so no text ends in half a character.
template <class C>
size_t CopiedLength(const C* name) {
  size_t n = qvex::NLen(name);
  if constexpr (sizeof(C) == 2) {
    if (n > 0 && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
  }
  return n;
}

void (*listingHook)(const NChar* pattern) = nullptr;  // test seam
bool readAheadAlways = false;                         // test seam

// How far the reading ahead may run in front of the walk: enough directories and inodes to keep
// the device busy while the walk waits for data, and little enough to stay in the caches.
constexpr uint32_t kReadAheadFiles = 2048;

bool SameText(const NChar* a, const NChar* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

void testing::SetListingHook(void (*hook)(const NChar* pattern)) {
  listingHook = hook;
}

void testing::SetReadAheadAlways(bool on) {
  readAheadAlways = on;
}

void TreeWalker::PrintHeaderOnce(NChar* path, int32_t nameIndex, int32_t displayOffset) {
  // For a moment the buffer holds the directory alone, without its trailing separator.
  const NChar separator = path[nameIndex - 1];
  path[nameIndex - 1] = 0;
  if (!listedAny_ || !SameText(path, qvex::TextOrEmpty(lastListedDir_))) {
    reporter_.Print(LineKind::kHeader, NT("%s") NSEP NT(" :\n"), path + displayOffset);
    qvex::Assign(lastListedDir_, path);
    listedAny_ = true;
  }
  path[nameIndex - 1] = separator;
}

void TreeWalker::PrintLoop(const NChar* path, int32_t displayOffset) {
  reporter_.Print(LineKind::kFailure, NT("\"%s\" leads back into a parent directory, not walked\n"),
                  path + displayOffset);
}

bool TreeWalker::WalkDir(NChar* path, int32_t nameIndex, int32_t displayOffset) {
  if (nameIndex <= 0) {
    reporter_.Print(LineKind::kFailure, NT("len <= 0 \"%s\"\n"), path + displayOffset);
    failed_ = true;
    return false;
  }
  rootIndex_ = nameIndex;
  filesWalked_ = 0;
  qvex::FindEntry first;
  const bool listed = ListDir(qvex::UniqueFind(qvex::OpenFind(path, &first)), first, path,
                              nameIndex, displayOffset);
  if (listed) WalkLevels(path, displayOffset);
  readAhead_.reset();
  return listed && !reporter_.Stopped();
}

bool TreeWalker::HashStdin(const NChar* name) {
  const bool ok = hash::HashStdin(job_, name, HashAlgo::none);
  listedAny_ = false;
  return ok && !reporter_.Stopped();
}

bool TreeWalker::ListDir(qvex::UniqueFind find, const qvex::FindEntry& first, NChar* path,
                         int32_t nameIndex, int32_t displayOffset) {
  if (!find) {
    reporter_.Print(LineKind::kFailure, NT("\"%s\" not found\n"), path + displayOffset);
    failed_ = true;
    return false;
  }
  bool known = false;
  if (!EnterDir(find.get(), path, displayOffset, &known)) return true;
  if (listingHook) listingHook(path);

  Listing listing;
  listing.find = find.get();
  listing.path = path;
  listing.nameIndex = nameIndex;
  listing.displayOffset = displayOffset;
  listing.firstTicket = job_.NextTicket();
  QueueListedFiles(first, listing);
  if (listing.stopped) TellCutShort(listing);
  // The listing ends before its subdirectories are walked; its directory stays open for them,
  // as they are opened from it.
  if (!listing.subdirs.empty()) qvex::FindEnd(find.get());
  levels_.push_back(Level{std::move(find), nameIndex, known, std::move(listing.subdirs), 0});
  return true;
}

bool TreeWalker::EnterDir(qvex::FindHandle find, const NChar* path, int32_t displayOffset,
                          bool* known) {
  qvex::DirIdentity id;
  *known = qvex::FindDirIdentity(find, &id);
  if (*known && std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
    // Reached again through a link, a directory that is being walked would be walked forever.
    PrintLoop(path, displayOffset);
    return false;
  }
  if (*known) ancestors_.push_back(id);
  return true;
}

void TreeWalker::QueueListedFiles(const qvex::FindEntry& first, Listing& listing) {
  qvex::FindEntry entry = first;
  do {
    if (qvex::IsDotOrDotDot(entry.name)) continue;
    const size_t length = CopiedLength(entry.name);
    if (entry.isDirectory) {
      if (settings_.recursive) {
        listing.subdirs.push_back({NString(entry.name, length), entry.isLink, job_.NextTicket()});
      }
      continue;
    }
    if (listing.nameIndex + length > static_cast<size_t>(kPathChars)) {
      if (!TellLongName(entry.name, listing)) break;
      continue;
    }
    if (!QueueListedFile(entry, length, listing)) break;
  } while (qvex::FindNext(listing.find, &entry));
  if (!listing.stopped && !job_.FinishQueued(settings_.stopOnFailure)) listing.stopped = true;
}

bool TreeWalker::TellLongName(const NChar* name, Listing& listing) {
  // The message comes after the lines of the files listed before, unless one of them stops the
  // listing first.
  if (!job_.FinishQueued(settings_.stopOnFailure)) {
    listing.stopped = true;
    return false;
  }
  // Written into the buffer, the name would run past its end.
  reporter_.Print(LineKind::kFailure, NT("Path too long \"%.*s%s\"\n"),
                  listing.nameIndex - listing.displayOffset, listing.path + listing.displayOffset,
                  name);
  failed_ = true;
  if (!settings_.stopOnFailure) return true;
  listing.stopped = listing.stoppedAtName = true;
  return false;
}

bool TreeWalker::QueueListedFile(const qvex::FindEntry& entry, size_t length, Listing& listing) {
  NChar* const path = listing.path;
  const int32_t nameIndex = listing.nameIndex;
  std::copy(entry.name, entry.name + length, path + nameIndex);
  path[nameIndex + length] = 0;
  if (!listing.headerDone) {
    listing.headerDone = true;
    PrintHeaderOnce(path, nameIndex, listing.displayOffset);
  }
  if (reporter_.Stopped()) return false;
  const qvex::FileRef file{qvex::FindDirHandle(listing.find), path, nameIndex, entry.isSpecial,
                           entry.isRegular};
  // Only a file the walk opens itself is looked up for it: a device or FIFO is left alone. A
  // listing of one file (an operand that names it) has nothing to read ahead.
  if (!listing.probed && listing.handed > 0 && !entry.isSpecial) ReadAheadIfCold(file, listing);
  const NChar* shown = nullptr;
  if (shownPrefix_ != nullptr) {
    shown_.assign(shownPrefix_);
    shown_.append(path + rootIndex_);
    shown = shown_.c_str();
  }
  // The file is opened and its reads started now; its line comes in listing order.
  ++listing.handed;
  ++filesWalked_;
  if (readAhead_) readAhead_->Walked(1);
  if (job_.QueueFile(file, settings_.stopOnFailure, shown, HashAlgo::none)) return true;
  listing.stopped = true;
  return false;
}

void TreeWalker::ReadAheadIfCold(const qvex::FileRef& file, Listing& listing) {
  // One look per directory: where the second file the walk opens there is cached, the rest
  // mostly are too.
  listing.probed = true;
  if (readAhead_ && !readAhead_->Done()) return;
  if (!readAheadAlways && !qvex::TreePrefetch::WouldWait(file.dir, file.path + file.nameIndex)) {
    return;
  }
  // From the operand's directory, in the walk's order: the part walked already goes by fast,
  // from the caches, and the count of files walked puts the lead where the walk is.
  const qvex::FindHandle top = levels_.empty() ? listing.find : levels_.front().find.get();
  readAhead_ =
      qvex::TreePrefetch::Start(qvex::FindDirHandle(top), settings_.recursive, kReadAheadFiles);
  if (readAhead_) readAhead_->Walked(filesWalked_);
}

void TreeWalker::TellCutShort(Listing& listing) {
  bool skipped = false;
  if (!listing.stoppedAtName) {
    // The listing read on past the file that stopped it: what it found after that file was
    // never reached, files and subdirectories alike.
    const uint64_t failed = job_.StoppedTicket();
    skipped = failed - listing.firstTicket + 1 < listing.handed;
    const size_t found = listing.subdirs.size();
    std::erase_if(listing.subdirs, [failed](const Subdir& sub) { return sub.after > failed; });
    skipped = skipped || listing.subdirs.size() < found;
  }
  // Whoever reads the output learns that the directory was cut short, unless nothing of it was
  // left (the failure was its last entry) or nothing can be told any more.
  if (!reporter_.Stopped() && (skipped || MoreToList(listing.find))) {
    reporter_.Skipped(SkipScope::kDirectory, listing.path + listing.displayOffset,
                      listing.nameIndex - listing.displayOffset);
  }
}

void TreeWalker::WalkLevels(NChar* path, int32_t displayOffset) {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.subdirs.size() || reporter_.Stopped()) {
      if (level.known) ancestors_.pop_back();
      levels_.pop_back();
      continue;
    }
    const Subdir& sub = level.subdirs[level.next++];
    const NString& name = sub.name;
    const int32_t nameIndex = level.nameIndex;
    // The name, a separator, "*" and the terminator must fit.
    if (nameIndex + name.size() + 2 > static_cast<size_t>(kPathChars)) {
      reporter_.Print(LineKind::kFailure, NT("Path too long \"%.*s%s\"\n"),
                      nameIndex - displayOffset, path + displayOffset, name.c_str());
      failed_ = true;
      if (settings_.stopOnFailure) StopLevel(level, path, displayOffset);
      continue;
    }
    NChar* at = std::copy(name.begin(), name.end(), path + nameIndex);
    at[0] = 0;
    const bool loops = sub.isLink && qvex::IsLinkToAncestor(level.find.get(), path);
    at[0] = qvex::kPathSep;
    at[1] = NT('*');
    at[2] = 0;
    if (loops) {
      PrintLoop(path, displayOffset);
      continue;
    }
    const int32_t subIndex = nameIndex + static_cast<int32_t>(name.size()) + 1;
    qvex::FindEntry subFirst;
    qvex::UniqueFind subFind(qvex::OpenSubdirFind(level.find.get(), path, &subFirst));
    // Listing the subdirectory puts it on the stack, which may move `level`.
    const size_t parent = levels_.size() - 1;
    if (!ListDir(std::move(subFind), subFirst, path, subIndex, displayOffset) &&
        settings_.stopOnFailure) {
      StopLevel(levels_[parent], path, displayOffset);
    }
  }
}

void TreeWalker::StopLevel(Level& level, const NChar* path, int32_t displayOffset) {
  if (level.next < level.subdirs.size() && !reporter_.Stopped()) {
    reporter_.Skipped(SkipScope::kDirectory, path + displayOffset, level.nameIndex - displayOffset);
  }
  level.next = level.subdirs.size();
}

bool TreeWalker::MoreToList(qvex::FindHandle find) const {
  qvex::FindEntry entry;
  while (qvex::FindNext(find, &entry)) {
    if (qvex::IsDotOrDotDot(entry.name)) continue;
    if (!entry.isDirectory || settings_.recursive) return true;
  }
  return false;
}

}  // namespace sumrix::hash
