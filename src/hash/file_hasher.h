// TFileHasher: the run's hashing job. It owns the read buffers, the read slots and the digest,
// hashes the files the walk hands it, in that order, and counts what it read.
//
// Files are queued: while the file being finished leaves read slots free, the next files are
// opened, sized and their first reads started, so that the device sees the reads of several
// small files at once. Their digests are fed and their lines printed strictly in queueing order,
// so that what a reporter receives is exactly what hashing one file after the other would give.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hash/digest/hasher.h"
#include "hash/read_ring.h"
#include "hash/reporter.h"
#include "qvex/async_reader.h"
#include "qvex/file.h"
#include "qvex/native_text.h"
#include "qvex/vbuf.h"

namespace sumrix::hash {

inline constexpr uint32_t kUseCache = 1;  // flag bit: read through the system file cache

inline constexpr uint32_t kDefaultIoUnit = 1u << 20;
inline constexpr uint32_t kDefaultOvl = 8;

// Files queued at most, whatever ovl is: each holds an open handle.
inline constexpr uint32_t kMaxQueuedFiles = 64;

class TFileHasher {
 public:
  // Result lines, verbose lines and failure messages go to `reporter`, which must outlive the job.
  TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl);
  // Drops the files still queued: no line of theirs appears.
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  // Allocates the buffer block (ovl * io_unit bytes, page-aligned) and gives each of the ovl
  // slots its slice, and takes `reader` (null: the platform's). False, with the error for
  // LastSysError(), when io_unit is not valid, the product does not fit in 32 bits, or memory or
  // a reader cannot be had; then no file may be hashed.
  bool Setup(std::unique_ptr<qvex::AsyncReader> reader = nullptr);

  // Finishes the files queued before, then hashes the file `entry` names, prints its result line
  // and counts it; messages show its path from its name index on. An entry listed as special is
  // reported without being opened. True when the file was read in full and its digest finished.
  bool HashFile(const qvex::FileRef& entry);

  // Queues the file `entry` names: it is opened and sized now, and its reads start as soon as
  // slots are free; its line or message comes once every file queued before it has printed its
  // own. Earlier files are finished as slots and queue places are needed. False when the caller
  // must stop queueing: a file finished meanwhile failed and `dropOnFailure` is set, or the
  // reporter stopped. The files queued after that one are then dropped unseen: their reads
  // ended, their handles closed, nothing printed or counted.
  bool QueueFile(const qvex::FileRef& entry, bool dropOnFailure);

  // QueueFile, with the name the file's lines show (null: its name from entry.nameIndex on) and
  // the algorithm its digest takes (none: the hasher's own, as the run set it).
  bool QueueFile(const qvex::FileRef& entry, bool dropOnFailure, const qvex::NChar* shownName,
                 HashAlgo algo);

  // Finishes the files queued before, then hashes standard input under `name` with `algo`
  // (none: the hasher's own): a regular file from its start is read through the read ring like
  // any file, anything else (a pipe, a terminal) with plain reads into the first slot until it
  // ends. True when its digest was finished.
  bool HashStdin(const qvex::NChar* name, HashAlgo algo);

  // Finishes every queued file in order. False as for QueueFile.
  bool FinishQueued(bool dropOnFailure);

  // The number QueueFile gives the next file (from 0, in queueing order, HashFile's included),
  // and the number of the file whose failure last made QueueFile or FinishQueued return false.
  uint64_t NextTicket() const { return nextTicket_; }
  uint64_t StoppedTicket() const { return stoppedTicket_; }

  // Reads `size` bytes of `file` through the read ring into the hasher. True when exactly `size`
  // bytes arrived and were fed (for a size of 0, when one read found nothing); HashFile counts
  // the file once its digest is finished. No read is in flight when it returns. Nothing may be
  // queued.
  bool ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name);

  // Reads `file` into the hasher until a read delivers nothing, for a file whose size is not its
  // length; `*length` tells how many bytes were fed. No read is in flight when it returns.
  // Nothing may be queued.
  bool ReadToEnd(qvex::FileHandle file, const qvex::NChar* name, uint64_t* length);

  qvex::VBuf block;
  THasher hasher;
  std::vector<ReadSlot> slots;
  uint32_t flags = 0;
  uint32_t ioUnit = kDefaultIoUnit;
  uint32_t ovl = kDefaultOvl;
  bool verbose = false;    // print each file's read unit and slot count
  uint64_t fileCount = 0;  // non-empty files read in full and hashed
  uint64_t byteCount = 0;  // their bytes
  uint64_t failCount = 0;  // files that failed: a message in place of their line

 private:
  // One file from its queueing to its line: how far it got, and the state of its reads.
  struct QueuedFile {
    enum class Step : uint8_t { kNoReader, kSpecial, kOpenFailed, kSizeFailed, kOpened };
    Step step = Step::kOpened;
    int error = 0;  // why the open or the size failed
    qvex::FileHandle file = qvex::kInvalidFile;
    bool cached = false;     // opened for reads through the cache
    bool toEnd = false;      // read until a read delivers nothing (the size is not the length)
    bool readsWait = false;  // made to wait for their data after a read came back at once
    uint32_t wouldBlockRetries = 0;
    bool hasSlots = false;
    uint64_t size = 0;
    ReadPlan plan;
    uint32_t base = 0;  // the first of its plan.slots slots, which follow it round the ring
    uint64_t issued = 0;
    uint64_t done = 0;
    uint64_t fed = 0;
    int issueError = 0;  // a read the system refused to start, told when the file is finished
    uint64_t ticket = 0;
    HashAlgo algo = HashAlgo::none;     // the digest it takes; none: the hasher's own
    const qvex::NChar* name = nullptr;  // shown in messages: `nameCopy`, or the caller's
    std::basic_string<qvex::NChar> nameCopy;
  };

  QueuedFile& Queued(uint32_t i) { return queue_[(queueHead_ + i) % queue_.size()]; }
  uint32_t QueueCapacity() const;

  // Appends `entry` to the queue, opened and sized, and starts what reads it can.
  void Admit(const qvex::FileRef& entry, const qvex::NChar* shownName, HashAlgo algo);
  // Sets the hasher up for a file's digest of `algo` (none: the hasher's own). False, with a
  // message naming `name`, when the digest cannot be had.
  bool StartDigest(HashAlgo algo, const qvex::NChar* name);
  // Reads standard input with plain reads into the first slot until it ends and feeds it to
  // the hasher; `*length` tells how many bytes came. Nothing may be queued.
  bool ReadStream(qvex::FileHandle input, const qvex::NChar* name, uint64_t* length);
  // Finishes the oldest queued file and takes it off the queue; true when it succeeded.
  bool FinishOldest();
  // FinishOldest, with the stop rules of QueueFile.
  bool FinishOldestOrStop(bool dropOnFailure);
  // Ends the reads of every queued file and closes them, printing nothing.
  void DropQueued();
  // Cancels the reads of `f` still in flight and waits for them.
  void EndReads(QueuedFile& f);

  // Gives slots to the queued files that wait for them, in queue order, and starts their first
  // batch of reads.
  void StartQueued();
  bool TakeSlots(QueuedFile& f);
  void ReleaseSlots(QueuedFile& f);
  uint32_t SlotOf(const QueuedFile& f, uint64_t read) const;

  // The steps of a file's reads (read_ring.cpp). ConsumeReads and ReadAllToEnd print their own
  // failures and leave no read of `f` in flight.
  bool IssueBatch(QueuedFile& f);
  bool ConsumeReads(QueuedFile& f);
  bool ReadAllToEnd(QueuedFile& f);

  // Finishes the digest of a file of `length` bytes, prints its result line and counts it.
  // False, with a message, when the digest cannot be finished.
  bool FinishFile(const qvex::NChar* name, uint64_t length);

  // Starts the read of what is still missing of slot `index`'s block, for `f`. 0, or the
  // system's error when it refuses: the reads of `f` in flight are then cancelled.
  int StartRead(const QueuedFile& f, uint32_t index);

  // Waits for slot `index`'s read and continues it until its block is full or the file ends.
  // False, with a message, when a read fails.
  bool EndRead(QueuedFile& f, uint32_t index);

  // True when the read of `f` that failed with `err` is to be made again: the file was opened
  // non-blocking, and its file system let a read come back rather than wait (EAGAIN). Its reads
  // are then made to wait, and each of its reads may come back so once.
  bool ReadsMustWait(QueuedFile& f, int err);

  // EndRead, then feeds the block to the hasher. False, with a message, when either fails.
  bool FeedBlock(QueuedFile& f, uint32_t index);

  // Waits for every read of `f` still in flight, whatever it delivers. When the reader lost track
  // of a read, retires it with the buffer block and sets up new ones.
  void SettleReads(QueuedFile& f);
  void RetireReader();

  Reporter& reporter_;
  std::unique_ptr<qvex::AsyncReader> reader_;  // null until Setup succeeds
  int setupError_ = 0;  // why new buffers could not be set up after a reader was retired
  const bool crossFile_;
  std::vector<QueuedFile> queue_;  // a ring of QueueCapacity() places
  uint32_t queueHead_ = 0;
  uint32_t queueCount_ = 0;
  uint32_t slotHead_ = 0;   // the first slot in use: the oldest slot-holding file's base
  uint32_t slotsUsed_ = 0;  // slots held by queued files, from slotHead_ on round the ring
  uint64_t nextTicket_ = 0;
  uint64_t stoppedTicket_ = 0;
};

namespace testing {
// Off: each file is finished before the next is opened, as the differential tests compare
// against. Read when a job is made. Tests only: the program never calls it.
void SetCrossFileReads(bool on);

// A function the job calls before it waits for each block of a file, with the file's name as
// messages show it and the block's offset, so that a test can hold the run inside the reading of
// a file. Null (the default) calls nothing. Tests only: the program never calls it.
void SetBlockWaitHook(void (*hook)(const qvex::NChar* name, uint64_t offset));
}  // namespace testing

}  // namespace sumrix::hash
