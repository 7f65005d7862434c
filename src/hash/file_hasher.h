// TFileHasher: the run's hashing job. It owns the digest and the read ring, hashes the files the
// walk hands it, in that order, and counts what it read.
//
// With more than one job, each file's blocks are digested on a lane of its own (DigestLanes)
// while the walk reads the next files; lines still come in queueing order, and nothing is printed
// for a file before every file queued ahead of it has printed its own.
//
// Files are queued: while the file being finished leaves read slots free, the next files are
// opened, sized and their first reads started, so that the device sees the reads of several
// small files at once. Their digests are fed and their lines printed strictly in queueing order,
// so that what a reporter receives is exactly what hashing one file after the other would give.
// Where the reader can open files, the queued files are opened through it, several at once, and
// sized when their turn to take slots comes.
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

namespace sumrix::hash {

inline constexpr uint32_t kUseCache = 1;  // flag bit: read through the system file cache

// Files queued at most, whatever ovl is: each holds an open handle.
inline constexpr uint32_t kMaxQueuedFiles = 64;

class TFileHasher {
 public:
  // Result lines, verbose lines and failure messages go to `reporter`, which must outlive the job.
  // `jobs`: files digested at once; 1 digests each on the calling thread, with no thread started.
  TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl, uint32_t jobs = 1);
  // Drops the files still queued: no line of theirs appears.
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  // Sets up the read ring (ReadRing::Setup) with `reader` (null: the platform's); with more than
  // one job, the digest lanes start with the first file worth handing over (a system that starts
  // fewer threads gets fewer). False, with the error for LastSysError(), when the ring cannot be
  // had; then no file may be hashed.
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

  // Standard input as one more file of the job: stdin_hasher.h.
  friend bool HashStdin(TFileHasher& job, const qvex::NChar* name, HashAlgo algo);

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

  // The digest every file goes through; the run sets its algorithm before the first file.
  THasher& Hasher() { return hasher_; }
  const ReadRing& Ring() const { return ring_; }
  // Print each file's read unit and slot count before its line.
  void SetVerbose(bool on) { ring_.SetVerbose(on); }
  // Tells `progress` (null: nobody) how far the reading of the current file got.
  void SetProgress(ReadProgress* progress) { ring_.SetProgress(progress); }
  // Big files read directly refill each slot once its block is digested (ReadRing::SetRefill);
  // lanes already do, so with them this changes nothing.
  void SetRefill(bool on) { ring_.SetRefill(on); }

  uint64_t FileCount() const { return fileCount_; }  // non-empty files read in full and hashed
  uint64_t ByteCount() const { return byteCount_; }  // their bytes
  uint64_t FailCount() const { return failCount_; }  // files with a message in place of a line

 private:
  // One file from its queueing to its line: how far it got, and the state of its reads.
  struct QueuedFile {
    enum class Step : uint8_t { kNoReader, kSpecial, kOpening, kOpenFailed, kSizeFailed, kOpened };
    Step step = Step::kOpened;
    int error = 0;           // why the open or the size failed
    uint32_t place = 0;      // its place in queue_, and the reader's open place while kOpening
    bool regular = false;    // listed as a regular file: it must still be one when sized
    bool openAgain = false;  // kOpening, but opened here when its turn comes (no open in flight)
    qvex::FileRef openRef;   // what an open in flight opens: openPath, from the listing's directory
    std::basic_string<qvex::NChar> openPath;
    FileReads reads;
    uint64_t ticket = 0;
    HashAlgo algo = HashAlgo::none;           // the digest it takes; none: the hasher's own
    std::basic_string<qvex::NChar> nameCopy;  // the name reads.name points to
    // With lanes, once its reads are over: whether they succeeded, and the length they fed.
    bool readOk = false;
    uint64_t length = 0;
  };

  // The reporter the reading of a file prints through: before anything reaches the run's
  // reporter, the files read ahead of the one being read print their lines, so that the output
  // stays in queueing order. Without lanes it passes everything straight on.
  class InOrder : public Reporter {
   public:
    explicit InOrder(TFileHasher& job) : job_(job) {}
    void VPrint(LineKind kind, const qvex::NChar* format, va_list args) override;
    bool Stopped() const override { return job_.reporter_.Stopped(); }
    void Result(const qvex::NChar* hex, HashAlgo algo, const qvex::NChar* name) override;
    void FileEnded(bool ok, int openError) override { job_.reporter_.FileEnded(ok, openError); }
    void Skipped(SkipScope scope, const qvex::NChar* dir, int32_t length) override {
      job_.reporter_.Skipped(scope, dir, length);
    }
    void BeforeWait() override { job_.reporter_.BeforeWait(); }
    void BeforeOpenEndedWait() override { job_.reporter_.BeforeOpenEndedWait(); }

   private:
    TFileHasher& job_;
  };

  QueuedFile& Queued(uint32_t i) { return queue_[(queueHead_ + i) % queue_.size()]; }
  uint32_t QueueCapacity() const;
  // Files queued and not yet read, which hold handles: at most this many.
  uint32_t OpenCapacity() const;
  // Digest lanes with more than one job: 0 without.
  uint32_t LaneCount() const;

  // Starts the digest lanes and their threads.
  void StartLanes();
  // Appends `entry` to the queue, opened and sized, and starts what reads it can.
  void Admit(const qvex::FileRef& entry, const qvex::NChar* shownName, HashAlgo algo);
  // Opens and sizes the file `entry` names for `f`, or starts its open through the reader;
  // sets f.step to how far it got.
  void Open(QueuedFile& f, const qvex::FileRef& entry);
  // Sizes `f`, whose open gave f.reads.file (kInvalidFile: failed with `openError`).
  void SizeOpened(QueuedFile& f, int openError);
  // Whether `f`, sized, is read by its lane (ReadRing::HandToLane) rather than by the ring.
  bool ReadsOnLane(const QueuedFile& f) const;
  // Opens `f` again when its open found no handle free while files read on lanes held theirs,
  // once those have been finished and closed.
  void ReopenAfterLaneFiles(QueuedFile& f);
  // Ends the open in flight of `f` and sizes the file, when the open has ended or `wait` is set.
  // True when `f` is no longer kOpening.
  bool EndOpen(QueuedFile& f, bool wait);
  // Sets the hasher up for a file's digest of `algo` (none: the hasher's own). False, with a
  // message naming `name`, when the digest cannot be had.
  bool StartDigest(HashAlgo algo, const qvex::NChar* name);
  // Hashes the oldest queued file up to its line or message; true when it succeeded.
  bool HashOldest(QueuedFile& f);
  // Finishes the oldest queued file and takes it off the queue; true when it succeeded.
  bool FinishOldest();
  // FinishOldest, with the stop rules of QueueFile.
  bool FinishOldestOrStop(bool dropOnFailure);
  // Ends the reads of every queued file and closes them, printing nothing.
  void DropQueued();
  // Gives slots to the queued files that wait for them, in queue order, and starts their first
  // batch of reads.
  void StartQueued();
  // After the ring retired its reader: the reads (and opens) the queued files from `from` on had
  // started are gone, and start again when their turn comes.
  void ForgetStartedReads(uint32_t from);
  // The message for a job whose read buffers are gone.
  void TellNoBuffers();

  // Finishes the digest of `hasher` for a file of `length` bytes, prints its result line and
  // counts it. False, with a message, when the digest cannot be finished.
  bool FinishFile(THasher& hasher, const qvex::NChar* name, uint64_t length);
  // FinishFile for a digest finished already (null: it could not be).
  bool PrintDigest(const uint8_t* digest, HashAlgo algo, const qvex::NChar* name, uint64_t length);
  // StartDigest for `hasher`, a lane's.
  bool StartDigestOn(THasher& hasher, HashAlgo algo, const qvex::NChar* name);

  // With lanes: one step of the queue's work. The oldest file not yet read is read, its blocks
  // handed to a lane, when a lane is free; otherwise the oldest file gets its line. False as for
  // QueueFile.
  bool StepOrStop(bool dropOnFailure);
  // Reads the oldest file not yet read, on a free lane. A file that fails is finished at once,
  // after the files before it. True when its reads succeeded.
  bool ReadNext();
  // Waits for the digest of the oldest file, which has been read, and prints its line or message.
  bool FinishRead();
  // Gives every file read so far its line, in order (InOrder calls it before any output). A file
  // whose digest fails there stops what follows it as a failure at the end of a read would.
  void FinishAllRead();

  Reporter& reporter_;
  const uint32_t flags_;
  InOrder inOrder_{*this};
  THasher hasher_;
  ReadRing ring_;
  const uint32_t jobs_;
  std::unique_ptr<DigestLanes> lanes_;  // null with one job, and until a file is worth a lane
  bool lanesDue_ = false;               // more than one job, and the lanes not yet started
  uint32_t readCount_ = 0;              // files at the queue's head read, their digests on lanes
  bool finishingRead_ = false;          // FinishAllRead runs
  bool dropOnFailure_ = false;          // as the step under way was asked
  bool digestFailed_ = false;           // a file finished by FinishAllRead failed
  uint64_t digestFailedTicket_ = 0;
  const bool crossFile_;
  std::vector<QueuedFile> queue_;  // a ring of QueueCapacity() places
  uint32_t queueHead_ = 0;
  uint32_t queueCount_ = 0;
  uint64_t nextTicket_ = 0;
  uint64_t stoppedTicket_ = 0;
  uint64_t fileCount_ = 0;
  uint64_t byteCount_ = 0;
  uint64_t failCount_ = 0;
};

namespace testing {
// Off: each file is finished before the next is opened, as the differential tests compare
// against. Read when a job is made. Tests only: the program never calls it.
void SetCrossFileReads(bool on);
}  // namespace testing

}  // namespace sumrix::hash
