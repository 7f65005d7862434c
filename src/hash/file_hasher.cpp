// The hashing job: set-up of the read buffers and the per-file steps around the read ring.
#include "hash/file_hasher.h"

#include "qvex/sys_error.h"

namespace sumrix::hash {

TFileHasher::TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl)
    : flags(flags), ioUnit(ioUnit), ovl(ovl), reporter_(reporter) {}

bool TFileHasher::Setup(std::unique_ptr<qvex::AsyncReader> reader) {
  const uint64_t total = uint64_t{ovl} * ioUnit;
  if (ovl == 0 || !IsValidIoUnit(ioUnit) || total > UINT32_MAX) {
    qvex::SetLastSysError(qvex::InvalidArgumentError());
    return false;
  }
  if (!block.Reserve(static_cast<uint32_t>(total), 0)) return false;
  if (!reader) reader = qvex::CreateAsyncReader(ovl);
  if (!reader) {
    block.Free();
    return false;
  }
  reader_ = std::move(reader);
  slots.assign(ovl, ReadSlot{});
  for (uint32_t i = 0; i < ovl; ++i) slots[i].buffer = block.base + uint64_t{i} * ioUnit;
  return true;
}

bool TFileHasher::HashFile(const qvex::FileRef& entry) {
  const qvex::NChar* name = entry.path + entry.nameIndex;
  if (!reader_) {
    reporter_.Print(LineKind::kFailure, NT("Can't allocate %lld bytes of read buffers (%d)\n"),
                    static_cast<long long>(uint64_t{ovl} * ioUnit), setupError_);
    return false;
  }
  if (!hasher.Reset()) {
    reporter_.Print(LineKind::kFailure, NT("Digest Reset err in \"%s\"\n"), name);
    return false;
  }
  const auto noSize = [&](int err) {
    reporter_.Print(LineKind::kFailure, NT("Can't get size \"%s\" (%d)\n"), name, err);
    return false;
  };
  // A device, pipe or socket found in a directory is not opened: opening some devices acts on
  // them (a tape rewinds on close, a watchdog arms). None has a size to read against.
  if (entry.special) return noSize(qvex::NoSizeError());
  const qvex::FileHandle file = qvex::OpenForRead(entry, (flags & kUseCache) != 0);
  if (file == qvex::kInvalidFile) {
    reporter_.Print(LineKind::kFailure, NT("Can't open \"%s\" (%d)\n"), name, qvex::LastSysError());
    return false;
  }
  uint64_t size = 0;
  if (!qvex::GetFileSize64(file, &size)) {
    const int err = qvex::LastSysError();
    qvex::CloseFile(file);
    return noSize(err);
  }
  // procfs, sysfs and the like report 0 or a page for files with content: such a file is read to
  // its end and counted with what it held. Any other file must deliver exactly its size.
  uint64_t length = size;
  const bool ok =
      qvex::PrepareReadToEnd(file) ? ReadToEnd(file, name, &length) : ReadAndHash(file, size, name);
  qvex::CloseFile(file);
  return ok && FinishFile(name, length);
}

bool TFileHasher::FinishFile(const qvex::NChar* name, uint64_t length) {
  // A digest the library could not finish has no value to show: the buffer would hold whatever
  // was there before.
  uint8_t digest[kMaxDigestSize];
  if (!hasher.Final(digest)) {
    reporter_.Print(LineKind::kFailure, NT("Digest Final err in \"%s\"\n"), name);
    return false;
  }
  qvex::NChar hex[2 * kMaxDigestSize + 1];
  HexDigest(digest, DigestSize(hasher.algo()), hex);
  reporter_.Print(LineKind::kResult, NT("  %s <%s>: %s\n"), hex, AlgoName(hasher.algo()), name);
  if (length > 0) {
    ++fileCount;
    byteCount += length;
  }
  return true;
}

}  // namespace sumrix::hash
