// TFileHasher: the run's hashing job. It owns the read buffers, the read slots and the digest,
// hashes one file at a time and counts what it read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hash/hasher.h"
#include "qvex/async_reader.h"
#include "qvex/file.h"
#include "qvex/native_text.h"
#include "qvex/vbuf.h"

namespace sumrix::hash {

inline constexpr uint32_t kUseCache = 1;  // flag bit: read through the system file cache

inline constexpr uint32_t kDefaultIoUnit = 1u << 20;
inline constexpr uint32_t kDefaultOvl = 8;
inline constexpr uint32_t kRequestGranule = 32768;  // every read request is a multiple of this

// One overlapped read. `wanted` is non-zero while a read may still be in flight.
struct ReadSlot {
  uint32_t wanted = 0;
  uint32_t transferred = 0;
  uint8_t* buffer = nullptr;
};

// How one file is cut into reads.
struct ReadPlan {
  uint32_t unit = 0;   // bytes per read (the last one may be shorter)
  uint64_t count = 0;  // number of reads
  uint32_t slots = 0;  // reads in flight at most, and the slots used
};

// Small files get smaller reads (down to 32 KiB) so that several reads still run at once; files
// of at least ovl / 2 units keep the full unit. `size` is above 0.
ReadPlan ChooseReadPlan(uint64_t size, uint32_t ioUnit, uint32_t ovl);

// True for the read sizes the ring handles: 32 KiB times a power of two. Any other unit would
// make rounded requests overlap the next block or overrun a slot's buffer.
bool IsValidIoUnit(uint32_t ioUnit);

class TFileHasher {
 public:
  TFileHasher(uint32_t flags, uint32_t ioUnit, uint32_t ovl);
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  // Allocates the buffer block (ovl * io_unit bytes, page-aligned) and gives each of the ovl
  // slots its slice, and takes `reader` (null: the platform's). False, with the error for
  // LastSysError(), when io_unit is not valid, the product does not fit in 32 bits, or memory or
  // a reader cannot be had; then no file may be hashed.
  bool Setup(std::unique_ptr<qvex::AsyncReader> reader = nullptr);

  // Hashes the file at `path` and prints its result line; messages show the path from
  // `nameIndex` on. True when the file was read in full.
  bool HashFile(const qvex::NChar* path, int32_t nameIndex);

  // Reads `size` (> 0) bytes of `file` through the read ring into the hasher. True when exactly
  // `size` bytes arrived; then the counters grow. No read is in flight when it returns.
  bool ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name);

  qvex::VBuf block;
  THasher hasher;
  std::vector<ReadSlot> slots;
  uint32_t flags = 0;
  uint32_t ioUnit = kDefaultIoUnit;
  uint32_t ovl = kDefaultOvl;
  bool verbose = false;    // print each file's read unit and slot count
  uint64_t fileCount = 0;  // non-empty files read in full
  uint64_t byteCount = 0;  // their bytes

 private:
  std::unique_ptr<qvex::AsyncReader> reader_;
};

}  // namespace sumrix::hash
