// The read ring: the buffer block cut into ovl slots of io_unit bytes, the reader that fills
// them, and the steps of one file's reads through them. How a file is cut into reads is its
// plan; which slot each read lands in follows from where the file's slots start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/digest/hasher.h"
#include "hash/digest_lanes.h"
#include "hash/read_progress.h"
#include "hash/read_settings.h"
#include "hash/reporter.h"
#include "qvex/async_reader.h"
#include "qvex/file.h"
#include "qvex/native_text.h"
#include "qvex/vbuf.h"

namespace sumrix::hash {

// One slot of the ring: a block of the file and the read that is filling it. A block may take
// several reads, since a read can end with fewer bytes than it asked for.
struct ReadSlot {
  uint32_t wanted = 0;       // bytes the current read asks for; non-zero while it may be in flight
  uint32_t transferred = 0;  // bytes the current read delivered
  uint8_t* buffer = nullptr;
  uint64_t offset = 0;   // where the block starts in the file
  uint32_t length = 0;   // bytes the block should hold
  uint32_t request = 0;  // bytes asked for the whole block: never more than the buffer holds
  uint32_t filled = 0;   // bytes of the block that have arrived
};

// How one file is cut into reads.
struct ReadPlan {
  uint32_t unit = 0;   // bytes per read (the last one may be shorter)
  uint64_t count = 0;  // number of reads
  uint32_t slots = 0;  // reads in flight at most, and the slots used
};

// Small files get smaller reads (down to 32 KiB) so that several reads still run at once; files
// of at least ovl / 2 units keep the full unit. A size of 0 gets one read of 32 KiB.
ReadPlan ChooseReadPlan(uint64_t size, uint32_t ioUnit, uint32_t ovl);

// One file's reads through the ring: what the file is, how it is cut, and how far its reads got.
struct FileReads {
  qvex::FileHandle file = qvex::kInvalidFile;  // the caller's: the ring never closes it
  const qvex::NChar* name = nullptr;           // shown in messages
  bool cached = false;                         // opened for reads through the cache
  bool toEnd = false;  // read until a read delivers nothing (the size is not the length)
  uint64_t size = 0;
  ReadPlan plan;
  bool hasSlots = false;
  uint32_t base = 0;  // the first of its plan.slots slots, which follow it round the ring
  uint64_t issued = 0;
  uint64_t done = 0;
  uint64_t fed = 0;        // bytes fed to the digest
  int issueError = 0;      // a read the system refused to start, told when the file is read
  bool readsWait = false;  // made to wait for their data after a read came back at once
  uint32_t wouldBlockRetries = 0;
  int32_t lane = -1;    // the digest lane its blocks go to; -1: the ring's own digest
  bool onLane = false;  // read by its lane, beside the ring's reads (ReadRing::HandToLane)

  // Back to the state of a file whose reads have not started (a reader retired under them).
  void ForgetReads();
};

class ReadRing {
 public:
  // Messages go to `reporter`, the bytes read to `hasher`; both must outlive the ring.
  ReadRing(Reporter& reporter, THasher& hasher, uint32_t ioUnit, uint32_t ovl);
  ReadRing(const ReadRing&) = delete;
  ReadRing& operator=(const ReadRing&) = delete;

  // Allocates the buffer block (ovl * io_unit bytes, page-aligned), gives each slot its slice,
  // and takes `reader` (null: the platform's). False, with the error for LastSysError(), when
  // the settings are not valid (CheckReadSettings) or memory or a reader cannot be had.
  bool Setup(std::unique_ptr<qvex::AsyncReader> reader);

  // True while the ring has a reader and buffers; false before Setup, and after a retired
  // reader could not be replaced (SetupError() says why).
  bool Ready() const { return reader_ != nullptr; }
  int SetupError() const { return setupError_; }
  // The reader, which opens files ahead where it can; null while the ring is not ready.
  qvex::AsyncReader* Reader() const { return reader_.get(); }
  uint32_t IoUnit() const { return ioUnit_; }
  uint32_t Ovl() const { return ovl_; }
  const std::vector<ReadSlot>& Slots() const { return slots_; }
  const qvex::VBuf& Block() const { return block_; }
  // How many readers were retired with their buffers: the reads started before are gone.
  uint64_t Retirements() const { return retirements_; }
  // Print each file's read unit and slot count before its reads.
  void SetVerbose(bool on) { verbose_ = on; }
  // Tells `progress` (null: nobody) of each block before its wait.
  void SetProgress(ReadProgress* progress) { progress_ = progress; }
  // Blocks of a file with a lane go to `lanes` (which must outlive the ring's reads), and a slot
  // takes a new read only once its block has been digested. The slots' cells are the lanes' to
  // read small files into (HandToLane).
  void SetLanes(DigestLanes* lanes);
  // A big file read directly, digested here, gets the next read into each slot as soon as that
  // slot's block has been digested, rather than a new batch once the whole batch has been.
  void SetRefill(bool on) { refill_ = on; }

  // The plan for a file of `size` bytes, or for one read until a read delivers nothing.
  ReadPlan PlanFor(uint64_t size, bool toEnd) const;

  // Gives `f` its plan.slots slots after those in use, when that many are free. Slots go
  // round the ring and come back in the order they were taken.
  bool TakeSlots(FileReads& f);
  // The first file read directly that fills every slot with whole units has the block backed
  // by large pages from then on (qvex::UseLargePages): its reads reach the device in one piece
  // each. Until then the block stays on small pages, which suit small files better.
  void UseLargePagesFor(const FileReads& f);
  // Gives back the slots of `f`, which must be the oldest holder.
  void ReleaseSlots(FileReads& f);
  // Forgets every holder at once (their reads must have ended).
  void ReleaseAll();

  // Starts the next batch of reads of `f`, up to its slots. False when the system refused one:
  // f.issueError holds why, and ConsumeReads tells it. With lanes, a slot whose block is still
  // being digested ends the batch there; only when nothing of `f` is in flight and `mayWait`,
  // its first read waits for its slot.
  bool IssueBatch(FileReads& f, bool mayWait = true);
  // Hands the reads started so far to the device.
  void Flush() { reader_->Flush(); }
  // Closes `file`, whose reads have ended: with the reader's next batch where it can
  // (AsyncReader::CloseFile).
  void CloseFile(qvex::FileHandle file) {
    if (reader_) {
      reader_->CloseFile(file);
    } else {
      qvex::CloseFile(file);
    }
  }
  // OpenForRead, for a file the job opens itself. An open that finds no free handle while closes
  // are held back sends them and is made again.
  qvex::FileHandle OpenForRead(const qvex::FileRef& file, bool useCache, bool* cached);

  // Takes slots for `f` (none may be held), reads it whole into the hasher (to its end when
  // f.toEnd) and gives the slots back. True when all of it arrived and was fed.
  bool ReadWhole(FileReads& f);
  // Reads the rest of `f` (slots taken) into the hasher, in file order. True when exactly its
  // size arrived and was fed. Prints its own failures; no read of `f` is in flight after it.
  bool ConsumeReads(FileReads& f);
  // Reads `f` (slots taken) block after block into the hasher until a read delivers nothing;
  // f.fed tells the length. Prints its own failures; no read of `f` is in flight after it.
  bool ReadAllToEnd(FileReads& f);
  // Cancels the reads of `f` still in flight and waits for them.
  void EndReads(FileReads& f);

  // Whether `f`, sized, may be read by its lane (HandToLane): with lanes and a reader that reads
  // beside its slots, a file of one request granule or less read through the cache, while no
  // such read so far had to wait for the device. Files not in the cache are read here instead,
  // several at once, where a lane would read them one after the other.
  bool CanReadOnLane(const FileReads& f) const;
  // Hands `f` to its lane, which reads it into a cell of its own and digests it there: the copy
  // out of the cache runs on that lane's thread. No slot may be held for reads here meanwhile.
  void HandToLane(FileReads& f);
  // Once the lane of `f` has drained (`digested`: its digest took every block): what the lane's
  // reads came to, told through `out` as ConsumeReads tells it. True when exactly the file's
  // size arrived and was fed; f.fed holds what was.
  bool EndLaneRead(FileReads& f, bool digested, Reporter& out);

  // Reads `input` with plain reads into the first slot until it ends, feeding the hasher;
  // `*length` tells how many bytes came. For pipes and terminals; no slot may be held.
  bool ReadStream(qvex::FileHandle input, const qvex::NChar* name, uint64_t* length);

 private:
  uint32_t SlotOf(const FileReads& f, uint64_t read) const;

  // Whether the reads of `f` are refilled slot by slot: it is read directly, without lanes, has
  // all the slots and more reads than slots (a smaller file's reads all start in its first batch).
  bool Refills(const FileReads& f) const;

  // Starts the read of what is still missing of slot `index`'s block, for `f`. 0, or the
  // system's error when it refuses: the reads of `f` in flight are then cancelled.
  int StartRead(const FileReads& f, uint32_t index);

  // Waits for slot `index`'s read and continues it until its block is full or the file ends.
  // False, with a message, when a read fails.
  bool EndRead(FileReads& f, uint32_t index);

  // True when the read of `f` that failed with `err` is to be made again: the file was opened
  // non-blocking, and its file system let a read come back rather than wait (EAGAIN). Its reads
  // are then made to wait, and each of its reads may come back so once.
  bool ReadsMustWait(FileReads& f, int err);

  // EndRead, then feeds the block to the hasher. False, with a message, when either fails.
  bool FeedBlock(FileReads& f, uint32_t index);

  // Waits for every read of `f` still in flight, whatever it delivers. When the reader lost track
  // of a read, retires it with the buffer block and sets up new ones.
  void SettleReads(FileReads& f);
  void RetireReader(FileReads& f);

  Reporter& reporter_;
  THasher& hasher_;
  const uint32_t ioUnit_;
  const uint32_t ovl_;
  bool verbose_ = false;
  bool refill_ = false;
  ReadProgress* progress_ = nullptr;
  qvex::VBuf block_;
  std::vector<ReadSlot> slots_;
  DigestLanes* lanes_ = nullptr;
  std::unique_ptr<qvex::AsyncReader> reader_;  // null until Setup succeeds
  int setupError_ = 0;  // why new buffers could not be set up after a reader was retired
  uint64_t retirements_ = 0;
  uint32_t slotHead_ = 0;                   // the first slot in use: the oldest holder's base
  uint32_t slotsUsed_ = 0;                  // slots held, from slotHead_ on round the ring
  const uint8_t* largePagesFor_ = nullptr;  // the block that has been given large pages
};

namespace testing {
// A function the ring calls before it waits for each block of a file, with the file's name as
// messages show it and the block's offset, so that a test can hold the run inside the reading of
// a file. Null (the default) calls nothing. Tests only: the program never calls it.
void SetBlockWaitHook(void (*hook)(const qvex::NChar* name, uint64_t offset));
}  // namespace testing

}  // namespace sumrix::hash
