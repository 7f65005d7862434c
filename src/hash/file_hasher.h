// TFileHasher: the run's hashing job. It owns the read buffers, the read slots and the digest,
// hashes one file at a time and counts what it read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/hasher.h"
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

class TFileHasher {
 public:
  // Result lines, verbose lines and failure messages go to `reporter`, which must outlive the job.
  TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl);
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  // Allocates the buffer block (ovl * io_unit bytes, page-aligned) and gives each of the ovl
  // slots its slice, and takes `reader` (null: the platform's). False, with the error for
  // LastSysError(), when io_unit is not valid, the product does not fit in 32 bits, or memory or
  // a reader cannot be had; then no file may be hashed.
  bool Setup(std::unique_ptr<qvex::AsyncReader> reader = nullptr);

  // Hashes the file `entry` names, prints its result line and counts it; messages show its path
  // from its name index on. An entry listed as special is reported without being opened. True
  // when the file was read in full and its digest finished.
  bool HashFile(const qvex::FileRef& entry);

  // Reads `size` bytes of `file` through the read ring into the hasher. True when exactly `size`
  // bytes arrived and were fed (for a size of 0, when one read found nothing); HashFile counts
  // the file once its digest is finished. No read is in flight when it returns.
  bool ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name);

  // Reads `file` into the hasher until a read delivers nothing, for a file whose size is not its
  // length; `*length` tells how many bytes were fed. No read is in flight when it returns.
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

 private:
  // Finishes the digest of a file of `length` bytes, prints its result line and counts it.
  // False, with a message, when the digest cannot be finished.
  bool FinishFile(const qvex::NChar* name, uint64_t length);

  // Starts the read of what is still missing of slot `index`'s block. False, with a message and
  // the reads in flight cancelled, when the system refuses it.
  bool StartRead(qvex::FileHandle file, uint32_t index, const qvex::NChar* name);

  // Waits for slot `index`'s read and continues it until its block is full or the file ends.
  // False, with a message, when a read fails.
  bool EndRead(qvex::FileHandle file, uint32_t index, const qvex::NChar* name);

  // EndRead, then feeds the block to the hasher. False, with a message, when either fails.
  bool FeedBlock(qvex::FileHandle file, uint32_t index, const qvex::NChar* name);

  // Waits for every read still in flight, whatever it delivers. When the reader lost track of a
  // read, retires it with the buffer block and sets up new ones.
  void SettleReads(qvex::FileHandle file);

  Reporter& reporter_;
  std::unique_ptr<qvex::AsyncReader> reader_;  // null until Setup succeeds
  int setupError_ = 0;  // why new buffers could not be set up after a reader was retired
};

}  // namespace sumrix::hash
