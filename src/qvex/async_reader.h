// Overlapped reads into numbered slots: the platform side of the read ring.
//
// A reader owns `slots` read slots for the whole run. Each slot carries at most one read at a
// time; the ring decides which slot a read uses and in which order the reads are waited for, so
// the order in which the system completes them never matters.
//
// A read may deliver fewer bytes than it asked for before the end of the file (Linux caps one read
// a little below 2 GiB); the caller asks again for the rest. A read at the end delivers 0 bytes.
//
// Error contract: a failed call returns false (or IssueResult::kFailed) and leaves the system's
// error number for LastSysError().
#pragma once

#include <cstdint>
#include <memory>

#include "qvex/file.h"

namespace qvex {

// Open places a reader offers for opens ahead: as many as files may be queued.
inline constexpr uint32_t kOpenPlaces = 64;

enum class IssueResult {
  kCompleted,  // the read finished at once; `*transferred` holds its byte count
  kPending,    // the read is in flight; Wait() ends it
  kFailed,     // the read was not started; LastSysError() tells why
};

// What a read beside the slots came to (AsyncReader::ReadBeside).
enum class BesideRead {
  kDone,
  kFailed,
  kNotCached,  // not made: its bytes are on their way into the cache
};

class AsyncReader {
 public:
  virtual ~AsyncReader() = default;

  // Starts a read of `request` bytes at `offset` of `file` into `buffer`, in slot `slot`.
  // `cached` tells that the file was opened for reads through the system file cache. Reads of
  // several files may be in flight at once, each in its own slot.
  virtual IssueResult Issue(FileHandle file, bool cached, uint32_t slot, uint64_t offset,
                            void* buffer, uint32_t request, uint32_t* transferred) = 0;

  // Hands the reads issued so far to the system, where the reader holds them back to start
  // several with one call: for reads started ahead, which nobody waits for soon.
  virtual void Flush() {}

  // Flush, for a caller whose next call is a Wait: a reader that hands reads over and waits in
  // one system call may keep them until then. A Wait for a read that has ended already hands
  // them over at once, so the device never goes without them for long.
  virtual void FlushAtNextWait() { Flush(); }

  // Blocks until the read in `slot` has ended. True with its byte count (0 at end of file).
  virtual bool Wait(FileHandle file, uint32_t slot, uint32_t* transferred) = 0;

  // Reads beside the slots: a reader whose reads need nothing of its own state says so, and then
  // ReadBeside may be called from any thread at any time, beside the reads in flight in the
  // slots, for a file opened for reads through the cache.
  virtual bool ReadsBeside() const { return false; }

  // Reads up to `request` bytes at `offset` of `file` into `buffer` on the calling thread, for a
  // reader that ReadsBeside: kDone with the byte count in `*transferred` (0 at the end of the
  // file), kFailed with the read's own error, as Wait would report it. Without `mayWait`, a read
  // whose first bytes are not in the system's cache is not made: the system is asked to fetch
  // them, and kNotCached tells the caller to come back for them later.
  virtual BesideRead ReadBeside(FileHandle /*file*/, uint64_t /*offset*/, void* /*buffer*/,
                                uint32_t /*request*/, bool /*mayWait*/, uint32_t* /*transferred*/) {
    return BesideRead::kFailed;
  }

  // Asks the system to abandon the reads of `file` still in flight, and those of no other file.
  // Each must still be waited for.
  virtual void CancelAll(FileHandle file) = 0;

  // Opens ahead: a reader that can open files with several opens in flight, each in an open
  // place of its own (below kOpenPlaces), says so; the caller then opens through it rather than
  // with OpenForRead. Several opens in flight let the device fetch several files' inodes at once.
  virtual bool OpensFiles() const { return false; }

  // Starts opening `file` in open place `place` as OpenForRead(file, useCache) would. The name
  // and the directory `file` points to must stay as they are until WaitOpen has ended the open.
  // False when it could not be started: the caller opens the file itself then.
  virtual bool IssueOpen(uint32_t /*place*/, const FileRef& /*file*/, bool /*useCache*/) {
    return false;
  }

  // True when the open in `place` has ended, without waiting for it.
  virtual bool OpenEnded(uint32_t /*place*/) { return true; }

  // Waits for the open in `place` to end: its handle and whether its reads go through the cache,
  // as OpenForRead gives them; kInvalidFile with the error for LastSysError() when it failed.
  virtual FileHandle WaitOpen(uint32_t /*place*/, bool* /*cached*/) { return kInvalidFile; }

  // Closes `file` once its reads have ended, with the reader's next batch where the reader can:
  // one system call for the closes and reads of several files. The handle stays open until then.
  virtual void CloseFile(FileHandle file) { qvex::CloseFile(file); }

  // Sends the closes held back now. True when there were any: an open that found no free handle
  // may then be made again.
  virtual bool FlushCloses() { return false; }

  // True once the reader could not learn the end of a read it started: the system may still
  // write into that read's buffer at any time. Such a reader starts no more reads, and the
  // buffers it was given must never be used again.
  virtual bool Lost() const { return false; }
};

// The platform's reader with `slots` slots, or null when none can be made.
std::unique_ptr<AsyncReader> CreateAsyncReader(uint32_t slots);

}  // namespace qvex
