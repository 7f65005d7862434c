// DeflateToBuffer over zlib, with an optional arena for the crash path.
#include "qvex/crash/deflate.h"

#include <zlib.h>

namespace qvex::crash {
namespace {

constexpr size_t kArenaAlign = 16;

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  const uint64_t bytes = uint64_t{items} * size;
  if (bytes > SIZE_MAX) return Z_NULL;
  return static_cast<DeflateArena*>(opaque)->Allocate(static_cast<size_t>(bytes));
}

void ArenaFree(voidpf, voidpf) {}

}  // namespace

void* DeflateArena::Allocate(size_t bytes) {
  const size_t misalign = reinterpret_cast<uintptr_t>(base_ + used_) % kArenaAlign;
  const size_t start = used_ + (misalign == 0 ? 0 : kArenaAlign - misalign);
  if (start > size_ || bytes > size_ - start) return nullptr;
  used_ = start + bytes;
  if (used_ > peak_) peak_ = used_;
  return base_ + start;
}

bool DeflateToBuffer(const void* source, uint32_t length, VBuf& out, DeflateArena* arena) {
  z_stream stream{};
  if (arena != nullptr) {
    arena->Reset();
    stream.zalloc = ArenaAlloc;
    stream.zfree = ArenaFree;
    stream.opaque = arena;
  }
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // zlib's input pointer is not const-qualified, but deflate only reads through it.
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = length;
  stream.next_out = out.base;
  stream.avail_out = out.committed;
  // One pass over the whole input, then the end of the stream: an output area too small for the
  // stream shows as Z_FINISH not reaching Z_STREAM_END.
  const bool ok =
      deflate(&stream, Z_NO_FLUSH) == Z_OK && deflate(&stream, Z_FINISH) == Z_STREAM_END;
  if (ok) out.used = out.committed - stream.avail_out;
  deflateEnd(&stream);
  return ok;
}

}  // namespace qvex::crash
