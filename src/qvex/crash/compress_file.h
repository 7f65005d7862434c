// Replacing a file's content by its own zlib stream, over a file the platform opens: a mapping
// and a handle on Windows, a mapping or reads and a descriptor on POSIX.
//
// CompressFileInPlace is crash-safe when its InPlaceFile is and it is given a DeflateArena; its
// work area is a VBuf, whose memory comes straight from the system's virtual-memory calls.
#pragma once

#include <cstdint>

#include "qvex/crash/deflate.h"

namespace qvex::crash {

// An open file, readable and writable. Each operation reports failure by its result.
class InPlaceFile {
 public:
  // The file's size in bytes.
  virtual bool Size(uint64_t* size) = 0;
  // The first `size` bytes of the file, readable at the address returned until Unview; null
  // when they cannot be had.
  virtual const void* View(uint32_t size) = 0;
  // Gives up the view; called before the file is written.
  virtual void Unview() = 0;
  // Writes `length` bytes at offset 0; true only when all of them were written.
  virtual bool WriteFromStart(const void* data, uint32_t length) = 0;
  // Sets the file's end at `length`.
  virtual bool Truncate(uint32_t length) = 0;

 protected:
  ~InPlaceFile() = default;
};

// Compresses the file's content with DeflateToBuffer into a work area of its size plus 4,096
// bytes and writes the stream back over it, cutting the file to the stream's length. True when
// the file now holds its own zlib stream. An empty file, a file of 4 GiB or more, or an output
// that does not fit leave the file as it was; a failed write leaves it uncut.
bool CompressFileInPlace(InPlaceFile& file, DeflateArena* arena = nullptr);

}  // namespace qvex::crash
