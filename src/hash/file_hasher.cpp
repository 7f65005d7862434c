// The hashing job: the queue of files and the per-file steps around the read ring.
#include "hash/file_hasher.h"

#include "qvex/sys_error.h"

namespace sumrix::hash {

namespace {

bool crossFileReads = true;  // test seam

// Small files read on their lanes that may be under way at once, beyond one per thread.
constexpr uint32_t kFilesReadOnLanes = 16;

// The xxHash digests run faster than a read delivers: handing their blocks to another thread
// would cost more than it saves, so they stay on the reading thread.
bool WorthALane(HashAlgo algo) {
  return algo != HashAlgo::xxh3 && algo != HashAlgo::xxhash;
}

}  // namespace

void testing::SetCrossFileReads(bool on) {
  crossFileReads = on;
}

TFileHasher::TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl,
                         uint32_t jobs)
    : reporter_(reporter),
      flags_(flags),
      ring_(inOrder_, hasher_, ioUnit, ovl),
      jobs_(jobs < 1 ? 1 : jobs),
      crossFile_(crossFileReads) {
  queue_.resize(QueueCapacity());
}

TFileHasher::~TFileHasher() {
  DropQueued();
}

uint32_t TFileHasher::OpenCapacity() const {
  const uint32_t ovl = ring_.Ovl();
  if (!crossFile_ || ovl <= 1) return 1;
  return ovl < kMaxQueuedFiles ? ovl : kMaxQueuedFiles;
}

uint32_t TFileHasher::LaneCount() const {
  // A lane for each file whose blocks may wait in the ring, one for each thread's file, and more
  // for small files each read on its lane: the reading thread hands them over while the threads
  // are busy with earlier ones, and goes on while those vary in length.
  return jobs_ > 1 ? jobs_ + OpenCapacity() + kFilesReadOnLanes : 0;
}

uint32_t TFileHasher::QueueCapacity() const {
  // Files read and waiting for their lanes keep their places too.
  return OpenCapacity() + LaneCount();
}

bool TFileHasher::Setup(std::unique_ptr<qvex::AsyncReader> reader) {
  if (!ring_.Setup(std::move(reader))) return false;
  lanesDue_ = jobs_ > 1 && !lanes_;
  return true;
}

void TFileHasher::StartLanes() {
  // Once: a system that starts no thread digests every file here.
  lanesDue_ = false;
  lanes_ = std::make_unique<DigestLanes>(ring_.Ovl());
  if (lanes_->Start(jobs_ - 1, LaneCount()) == 0) {
    lanes_.reset();
  } else {
    ring_.SetLanes(lanes_.get());
  }
}

bool TFileHasher::ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name) {
  FileReads f;
  f.file = file;
  f.name = name;
  f.cached = (flags_ & kUseCache) != 0;
  f.size = size;
  f.plan = ring_.PlanFor(size, false);
  return ring_.ReadWhole(f);
}

bool TFileHasher::ReadToEnd(qvex::FileHandle file, const qvex::NChar* name, uint64_t* length) {
  FileReads f;
  f.file = file;
  f.name = name;
  f.cached = true;
  f.toEnd = true;
  f.plan = ring_.PlanFor(0, true);
  const bool ok = ring_.ReadWhole(f);
  *length = f.fed;
  return ok;
}

bool TFileHasher::HashFile(const qvex::FileRef& entry) {
  FinishQueued(false);
  Admit(entry, nullptr, HashAlgo::none);
  if (!lanes_) return FinishOldest();
  dropOnFailure_ = false;
  if (!ReadNext()) return false;  // finished there
  return FinishRead();
}

bool TFileHasher::QueueFile(const qvex::FileRef& entry, bool dropOnFailure) {
  return QueueFile(entry, dropOnFailure, nullptr, HashAlgo::none);
}

bool TFileHasher::QueueFile(const qvex::FileRef& entry, bool dropOnFailure,
                            const qvex::NChar* shownName, HashAlgo algo) {
  for (;;) {
    // Files not yet read are open (or being opened): at most OpenCapacity() of them.
    while (queueCount_ >= QueueCapacity() || queueCount_ - readCount_ >= OpenCapacity()) {
      if (!StepOrStop(dropOnFailure)) return false;
    }
    Admit(entry, shownName, algo);
    const QueuedFile& last = Queued(queueCount_ - 1);
    if (queueCount_ == 1 || last.step != QueuedFile::Step::kOpenFailed ||
        !qvex::IsHandleLimitError(last.error)) {
      break;
    }
    // The files opened ahead took the last handles: the file is opened again once the oldest
    // has been finished, as it would have been without them.
    --queueCount_;
    --nextTicket_;
    if (!StepOrStop(dropOnFailure)) return false;
  }
  // Files are finished one after the other when cross-file reads are off, and whenever the
  // newest file waits for slots that only finishing older ones frees.
  for (;;) {
    if (queueCount_ == 0) return true;
    const QueuedFile& last = Queued(queueCount_ - 1);
    // A file its lane reads needs no slots.
    const bool waits =
        last.step == QueuedFile::Step::kOpened && !last.reads.hasSlots && !last.reads.onLane;
    if (crossFile_ && !waits) return true;
    if (!StepOrStop(dropOnFailure)) return false;
  }
}

bool TFileHasher::FinishQueued(bool dropOnFailure) {
  while (queueCount_ > 0) {
    if (!StepOrStop(dropOnFailure)) return false;
  }
  return true;
}

void TFileHasher::Admit(const qvex::FileRef& entry, const qvex::NChar* shownName, HashAlgo algo) {
  const uint32_t place = (queueHead_ + queueCount_) % static_cast<uint32_t>(queue_.size());
  QueuedFile& f = Queued(queueCount_++);
  f.place = place;
  f.openAgain = false;
  // The copy keeps its capacity from file to file.
  f.nameCopy.assign(shownName != nullptr ? shownName : entry.path + entry.nameIndex);
  f.algo = algo;
  // The digest threads start with the first file worth handing over: a run of xxHash digests,
  // which stay here, starts none, and its process stays one of a single thread.
  if (lanesDue_ && WorthALane(algo == HashAlgo::none ? hasher_.algo() : algo)) StartLanes();
  f.ticket = nextTicket_++;
  f.error = 0;
  f.reads = FileReads{};
  f.reads.name = f.nameCopy.c_str();
  f.openRef = qvex::FileRef{};
  Open(f, entry);
  if (f.step == QueuedFile::Step::kOpened) StartQueued();
}

void TFileHasher::Open(QueuedFile& f, const qvex::FileRef& entry) {
  if (!ring_.Ready()) {
    f.step = QueuedFile::Step::kNoReader;
    return;
  }
  // A device, pipe or socket found in a directory is not opened: opening some devices acts on
  // them (a tape rewinds on close, a watchdog arms). None has a size to read against.
  if (entry.special) {
    f.step = QueuedFile::Step::kSpecial;
    f.error = qvex::NoSizeError();
    return;
  }
  FileReads& r = f.reads;
  const bool useCache = (flags_ & kUseCache) != 0;
  f.regular = entry.regular;
  // The open goes to the reader, beside the opens and reads in flight, where it can take it: on
  // a cold disk most of a small file's time is the reading of its inode, which then overlaps.
  // A file with none queued before it is waited for at once: it is opened here.
  qvex::AsyncReader* reader = ring_.Reader();
  if (crossFile_ && queueCount_ > 1 && reader->OpensFiles()) {
    const bool relative = entry.dir != qvex::kInvalidFile;
    f.openPath.assign(relative ? entry.path + entry.nameIndex : entry.path);
    f.openRef = qvex::FileRef{entry.dir, f.openPath.c_str(), 0, false, entry.regular};
    if (reader->IssueOpen(f.place, f.openRef, useCache)) {
      f.step = QueuedFile::Step::kOpening;
      return;
    }
  }
  r.file = ring_.OpenForRead(entry, useCache, &r.cached);
  SizeOpened(f, r.file == qvex::kInvalidFile ? qvex::LastSysError() : 0);
}

bool TFileHasher::EndOpen(QueuedFile& f, bool wait) {
  if (f.step != QueuedFile::Step::kOpening) return true;
  FileReads& r = f.reads;
  if (f.openAgain) {
    if (!wait) return false;
    f.openAgain = false;
    r.file = ring_.OpenForRead(f.openRef, (flags_ & kUseCache) != 0, &r.cached);
  } else {
    qvex::AsyncReader* reader = ring_.Reader();
    if (!wait && !reader->OpenEnded(f.place)) return false;
    r.file = reader->WaitOpen(f.place, &r.cached);
    // Closes sent after it in the same batch may have freed handles since.
    if (wait && r.file == qvex::kInvalidFile && qvex::IsHandleLimitError(qvex::LastSysError())) {
      r.file = ring_.OpenForRead(f.openRef, (flags_ & kUseCache) != 0, &r.cached);
    }
  }
  const int error = r.file == qvex::kInvalidFile ? qvex::LastSysError() : 0;
  if (wait || !qvex::IsHandleLimitError(error)) {
    SizeOpened(f, error);
    return true;
  }
  // The files opened ahead took the last handles: opened again when its turn comes, after the
  // files before it have been finished and closed.
  f.openAgain = true;
  return false;
}

void TFileHasher::SizeOpened(QueuedFile& f, int openError) {
  FileReads& r = f.reads;
  if (r.file == qvex::kInvalidFile) {
    f.step = QueuedFile::Step::kOpenFailed;
    f.error = openError;
    return;
  }
  // procfs, sysfs and the like report 0 or a page for files with content: such a file is read to
  // its end and counted with what it held. Any other file must deliver exactly its size.
  // What the listing showed as a regular file must still be one: a FIFO or a device put in its
  // place since is closed unread.
  if (!qvex::GetFileSize64(r.file, f.regular, &r.size, &r.toEnd)) {
    f.step = QueuedFile::Step::kSizeFailed;
    f.error = qvex::LastSysError();
    qvex::CloseFile(r.file);
    r.file = qvex::kInvalidFile;
    return;
  }
  f.step = QueuedFile::Step::kOpened;
  r.plan = ring_.PlanFor(r.size, r.toEnd);
  r.onLane = ReadsOnLane(f);
}

void TFileHasher::ReopenAfterLaneFiles(QueuedFile& f) {
  // Files read on lanes keep their handles until their lines: an open that found no handle free
  // is made again once they have been closed, as it would have found them one file after the
  // other. Only an open made through the reader has its reference still.
  if (f.step != QueuedFile::Step::kOpenFailed || !qvex::IsHandleLimitError(f.error) ||
      f.openRef.path == nullptr) {
    return;
  }
  bool held = false;
  for (uint32_t i = 0; i < readCount_ && !held; ++i) {
    held = Queued(i).reads.file != qvex::kInvalidFile;
  }
  if (!held) return;
  FinishAllRead();
  FileReads& r = f.reads;
  r.file = ring_.OpenForRead(f.openRef, (flags_ & kUseCache) != 0, &r.cached);
  SizeOpened(f, r.file == qvex::kInvalidFile ? qvex::LastSysError() : 0);
}

bool TFileHasher::ReadsOnLane(const QueuedFile& f) const {
  return lanes_ && WorthALane(f.algo == HashAlgo::none ? hasher_.algo() : f.algo) &&
         ring_.CanReadOnLane(f.reads);
}

bool TFileHasher::HashOldest(QueuedFile& f) {
  if (!ring_.Ready()) {
    TellNoBuffers();
    return false;
  }
  if (f.step == QueuedFile::Step::kOpening) {
    EndOpen(f, true);
    // The opens that ended with it get their sizes and reads too: one batch for all of them.
    StartQueued();
  }
  if (!StartDigest(f.algo, f.reads.name)) return false;  // told by StartDigest
  FileReads& r = f.reads;
  switch (f.step) {
    case QueuedFile::Step::kNoReader:
    case QueuedFile::Step::kOpening:  // ended above
      return false;                   // no reader then means none now: told above
    case QueuedFile::Step::kSpecial:
    case QueuedFile::Step::kSizeFailed:
      reporter_.Print(LineKind::kFailure, NT("Can't get size \"%s\" (%d)\n"), r.name, f.error);
      return false;
    case QueuedFile::Step::kOpenFailed:
      reporter_.Print(LineKind::kFailure, NT("Can't open \"%s\" (%d)\n"), r.name, f.error);
      return false;
    case QueuedFile::Step::kOpened:
      break;
  }
  // Every file before it is done, so its slots are free, if it had none yet.
  if (!r.hasSlots && !ring_.TakeSlots(r)) return false;
  const bool ok = r.toEnd ? ring_.ReadAllToEnd(r) : ring_.ConsumeReads(r);
  return ok && FinishFile(hasher_, r.name, r.toEnd ? r.fed : r.size);
}

bool TFileHasher::FinishOldest() {
  QueuedFile& f = Queued(0);
  const uint64_t retirements = ring_.Retirements();
  const bool ok = HashOldest(f);
  if (!ok) ++failCount_;
  reporter_.FileEnded(ok, f.step == QueuedFile::Step::kOpenFailed ? f.error : 0);
  // Reads started ahead for a file that failed before its reads were taken.
  ring_.EndReads(f.reads);
  if (f.reads.hasSlots) ring_.ReleaseSlots(f.reads);
  ring_.CloseFile(f.reads.file);
  f.reads.file = qvex::kInvalidFile;
  queueHead_ = (queueHead_ + 1) % queue_.size();
  --queueCount_;
  if (ring_.Retirements() != retirements) ForgetStartedReads(0);
  StartQueued();
  return ok;
}

bool TFileHasher::StartDigestOn(THasher& hasher, HashAlgo algo, const qvex::NChar* name) {
  // A lane's digest takes the run's algorithm where the file names none.
  const HashAlgo wanted = algo == HashAlgo::none ? hasher_.algo() : algo;
  if (hasher.algo() == wanted) {
    if (hasher.Reset()) return true;
    inOrder_.Print(LineKind::kFailure, NT("Digest Reset err in \"%s\"\n"), name);
    return false;
  }
  if (hasher.Init(wanted)) return true;
  if (algo == HashAlgo::none) {
    inOrder_.Print(LineKind::kFailure, NT("Digest Reset err in \"%s\"\n"), name);
  } else {
    inOrder_.Print(LineKind::kFailure, NT("Can't set up the %s digest for \"%s\"\n"),
                   AlgoName(algo), name);
  }
  return false;
}

bool TFileHasher::StartDigest(HashAlgo algo, const qvex::NChar* name) {
  // A list may name another algorithm for each file; the run's own digest is only reset.
  if (algo == HashAlgo::none || algo == hasher_.algo()) {
    if (hasher_.Reset()) return true;
    reporter_.Print(LineKind::kFailure, NT("Digest Reset err in \"%s\"\n"), name);
    return false;
  }
  if (hasher_.Init(algo)) return true;
  reporter_.Print(LineKind::kFailure, NT("Can't set up the %s digest for \"%s\"\n"), AlgoName(algo),
                  name);
  return false;
}

bool TFileHasher::FinishOldestOrStop(bool dropOnFailure) {
  const uint64_t ticket = Queued(0).ticket;
  const bool ok = FinishOldest();
  if (!reporter_.Stopped() && (ok || !dropOnFailure)) return true;
  stoppedTicket_ = ticket;
  DropQueued();
  return false;
}

void TFileHasher::DropQueued() {
  for (uint32_t i = 0; i < queueCount_; ++i) {
    QueuedFile& f = Queued(i);
    if (f.reads.lane >= 0) {
      lanes_->Release(f.reads.lane);
      f.reads.lane = -1;
    }
    FileReads& r = f.reads;
    // An open in flight is ended and its file closed: no handle outlives the queue.
    if (f.step == QueuedFile::Step::kOpening && !f.openAgain && ring_.Ready()) {
      bool cached = false;
      r.file = ring_.Reader()->WaitOpen(f.place, &cached);
    }
    ring_.EndReads(r);
    r.hasSlots = false;
    ring_.CloseFile(r.file);
    r.file = qvex::kInvalidFile;
  }
  queueHead_ = queueCount_ = 0;
  readCount_ = 0;
  ring_.ReleaseAll();
}

void TFileHasher::StartQueued() {
  if (!ring_.Ready()) return;
  bool started = false;
  // Files already read (with lanes) have given their slots back for good.
  for (uint32_t i = readCount_; i < queueCount_; ++i) {
    QueuedFile& f = Queued(i);
    // A file still being opened keeps the later ones from their slots, which go in queue order.
    if (!EndOpen(f, false)) break;
    if (f.step != QueuedFile::Step::kOpened) continue;
    FileReads& r = f.reads;
    // A file its lane reads takes a cell of a slot when it is handed over, which no read here
    // may then hold: the files behind it wait for their slots until then.
    if (r.onLane) break;
    // Slots go round the ring in queue order, so that they come free in the order they are
    // taken; a file that cannot have its slots yet keeps every later one waiting too.
    if (!r.hasSlots && !ring_.TakeSlots(r)) break;
    // A file read to its end learns its length on the way: its reads start when its turn comes.
    if (!r.toEnd && r.issued == 0 && r.issueError == 0) {
      ring_.IssueBatch(r, false);
      started = true;
    }
  }
  // The device gets the new reads now, not when the walk next waits: it may have nothing else
  // to do meanwhile.
  if (started) ring_.Flush();
}

void TFileHasher::ForgetStartedReads(uint32_t from) {
  for (uint32_t i = from; i < queueCount_; ++i) {
    QueuedFile& f = Queued(i);
    f.reads.ForgetReads();
    // The new reader may not read beside its slots.
    if (f.step == QueuedFile::Step::kOpened) f.reads.onLane = ReadsOnLane(f);
    // The opens in flight went with the reader: each file is opened when its turn comes.
    if (f.step == QueuedFile::Step::kOpening) f.openAgain = true;
  }
}

void TFileHasher::TellNoBuffers() {
  reporter_.Print(LineKind::kFailure, NT("Can't allocate %lld bytes of read buffers (%d)\n"),
                  static_cast<long long>(uint64_t{ring_.Ovl()} * ring_.IoUnit()),
                  ring_.SetupError());
}

bool TFileHasher::FinishFile(THasher& hasher, const qvex::NChar* name, uint64_t length) {
  uint8_t digest[kMaxDigestSize];
  return PrintDigest(hasher.Final(digest) ? digest : nullptr, hasher.algo(), name, length);
}

bool TFileHasher::PrintDigest(const uint8_t* digest, HashAlgo algo, const qvex::NChar* name,
                              uint64_t length) {
  // A digest the library could not finish has no value to show: the buffer would hold whatever
  // was there before.
  if (digest == nullptr) {
    reporter_.Print(LineKind::kFailure, NT("Digest Final err in \"%s\"\n"), name);
    return false;
  }
  qvex::NChar hex[2 * kMaxDigestSize + 1];
  HexDigest(digest, DigestSize(algo), hex);
  reporter_.Result(hex, algo, name);
  if (length > 0) {
    ++fileCount_;
    byteCount_ += length;
  }
  return true;
}

}  // namespace sumrix::hash

namespace sumrix::hash {

void TFileHasher::InOrder::VPrint(LineKind kind, const qvex::NChar* format, va_list args) {
  job_.FinishAllRead();
  // After a failure that stops the run or the directory, nothing of a later file appears.
  if (job_.digestFailed_ && job_.dropOnFailure_) return;
  job_.reporter_.VPrint(kind, format, args);
}

void TFileHasher::InOrder::Result(const qvex::NChar* hex, HashAlgo algo, const qvex::NChar* name) {
  job_.FinishAllRead();
  if (job_.digestFailed_ && job_.dropOnFailure_) return;
  job_.reporter_.Result(hex, algo, name);
}

bool TFileHasher::StepOrStop(bool dropOnFailure) {
  if (!lanes_) return FinishOldestOrStop(dropOnFailure);
  dropOnFailure_ = dropOnFailure;
  const auto worthALane = [this](const QueuedFile& f) {
    return WorthALane(f.algo == HashAlgo::none ? hasher_.algo() : f.algo);
  };
  // A file digested on this thread comes after every file before it has its line.
  if (readCount_ == 0 && queueCount_ > 0 && !worthALane(Queued(0))) {
    return FinishOldestOrStop(dropOnFailure);
  }
  uint64_t ticket = 0;
  bool ok = true;
  if (readCount_ < queueCount_ && lanes_->FreeCount() > 0 && worthALane(Queued(readCount_))) {
    ticket = Queued(readCount_).ticket;
    ok = ReadNext();
  } else {
    ticket = Queued(0).ticket;
    ok = FinishRead();
  }
  if (digestFailed_) {
    // A file read before this one failed when its line was due: that failure decides.
    ok = false;
    ticket = digestFailedTicket_;
    digestFailed_ = false;
  }
  if (!reporter_.Stopped() && (ok || !dropOnFailure)) return true;
  stoppedTicket_ = ticket;
  DropQueued();
  return false;
}

bool TFileHasher::ReadNext() {
  QueuedFile& f = Queued(readCount_);
  FileReads& r = f.reads;
  const uint64_t retirements = ring_.Retirements();
  bool ok = false;
  if (!ring_.Ready()) {
    FinishAllRead();
    TellNoBuffers();
  } else {
    EndOpen(f, true);
    ReopenAfterLaneFiles(f);
    r.lane = lanes_->Take();
    if (StartDigestOn(lanes_->Hasher(r.lane), f.algo, r.name)) {
      switch (f.step) {
        case QueuedFile::Step::kNoReader:
        case QueuedFile::Step::kOpening:  // ended above
          break;
        case QueuedFile::Step::kSpecial:
        case QueuedFile::Step::kSizeFailed:
          inOrder_.Print(LineKind::kFailure, NT("Can't get size \"%s\" (%d)\n"), r.name, f.error);
          break;
        case QueuedFile::Step::kOpenFailed:
          inOrder_.Print(LineKind::kFailure, NT("Can't open \"%s\" (%d)\n"), r.name, f.error);
          break;
        case QueuedFile::Step::kOpened:
          if (r.onLane) {
            // Read there; how it went is told with its line.
            ring_.HandToLane(r);
            ok = true;
            break;
          }
          // The files before it have ended their reads, so its slots are free, if it had none.
          ok = (r.hasSlots || ring_.TakeSlots(r)) &&
               (r.toEnd ? ring_.ReadAllToEnd(r) : ring_.ConsumeReads(r));
          break;
      }
    }
  }
  // Its reads are over: the slots go to the files behind it once their blocks are digested, and
  // the handle closes now, unless its lane is still reading it.
  ring_.EndReads(r);
  if (r.hasSlots) ring_.ReleaseSlots(r);
  if (!r.onLane || !ok) {
    ring_.CloseFile(r.file);
    r.file = qvex::kInvalidFile;
  }
  f.readOk = ok;
  f.length = r.toEnd ? r.fed : r.size;
  ++readCount_;
  if (ring_.Retirements() != retirements) {
    // The reads started for the files behind it are gone; its own are over.
    ForgetStartedReads(readCount_);
  }
  StartQueued();
  if (ok) return true;
  // A failed file has its message already; it ends now, after the files before it.
  FinishAllRead();
  return false;
}

bool TFileHasher::FinishRead() {
  QueuedFile& f = Queued(0);
  FileReads& r = f.reads;
  bool ok = f.readOk;
  if (r.lane >= 0) {
    const bool digested = lanes_->Drain(r.lane);
    if (ok && r.onLane) {
      // Read by the lane, which finished its digest too: its failures come now, where the
      // file's line would.
      ok = ring_.EndLaneRead(r, digested, reporter_) &&
           PrintDigest(lanes_->Finished(r.lane), lanes_->Hasher(r.lane).algo(), r.name, f.length);
      ring_.CloseFile(r.file);
      r.file = qvex::kInvalidFile;
    } else {
      if (ok && !digested) {
        reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), r.name);
        ok = false;
      }
      ok = ok && FinishFile(lanes_->Hasher(r.lane), r.name, f.length);
    }
    lanes_->Release(r.lane);
    r.lane = -1;
  }
  if (!ok) ++failCount_;
  reporter_.FileEnded(ok, f.step == QueuedFile::Step::kOpenFailed ? f.error : 0);
  queueHead_ = (queueHead_ + 1) % queue_.size();
  --queueCount_;
  --readCount_;
  return ok;
}

void TFileHasher::FinishAllRead() {
  if (finishingRead_ || digestFailed_) return;
  finishingRead_ = true;
  while (readCount_ > 0) {
    const uint64_t ticket = Queued(0).ticket;
    if (FinishRead()) continue;
    if (!dropOnFailure_) continue;
    digestFailed_ = true;
    digestFailedTicket_ = ticket;
    break;
  }
  finishingRead_ = false;
}

}  // namespace sumrix::hash
