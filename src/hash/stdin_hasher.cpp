// Standard input as one more file of the job: through the read ring where it is a regular file,
// with plain reads into the first slot where it is a pipe or a terminal.
#include "hash/file_hasher.h"
#include "qvex/input_stream.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {

bool TFileHasher::HashStdin(const qvex::NChar* name, HashAlgo algo) {
  // Its line comes after those of the files queued before it.
  FinishQueued(false);
  bool ok = false;
  if (!reader_) {
    reporter_.Print(LineKind::kFailure, NT("Can't allocate %lld bytes of read buffers (%d)\n"),
                    static_cast<long long>(uint64_t{ovl} * ioUnit), setupError_);
  } else if (StartDigest(algo, name)) {
    bool cached = false;
    qvex::FileHandle file = qvex::ReopenStdinAsFile((flags & kUseCache) != 0, &cached);
    uint64_t length = 0;
    bool toEnd = false;
    if (file != qvex::kInvalidFile &&
        (!qvex::GetFileSize64(file, false, &length, &toEnd) || toEnd)) {
      // No size, or one that says nothing of the length (procfs, sysfs): plain reads find the end.
      qvex::CloseFile(file);
      file = qvex::kInvalidFile;
      length = 0;
    }
    if (file == qvex::kInvalidFile) {
      // A pipe or a terminal may keep the run waiting for as long as its writer likes: the lines
      // before it leave now.
      reporter_.BeforeOpenEndedWait();
      ok = ReadStream(qvex::StdinHandle(), name, &length);
    } else {
      QueuedFile f;
      f.file = file;
      f.cached = cached;
      f.size = length;
      f.plan = ChooseReadPlan(length, ioUnit, ovl);
      f.name = name;
      TakeSlots(f);
      ok = ConsumeReads(f);
      if (f.hasSlots) ReleaseSlots(f);
      qvex::CloseFile(file);
    }
    ok = ok && FinishFile(name, length);
  }
  if (!ok) ++failCount;
  reporter_.FileEnded(ok, 0);
  return ok;
}

bool TFileHasher::ReadStream(qvex::FileHandle input, const qvex::NChar* name, uint64_t* length) {
  // Nothing else is in flight: the first slot's buffer is free. A pipe hands out what it holds,
  // so each read takes what has come, up to a whole unit.
  uint8_t* buffer = slots[0].buffer;
  uint64_t fed = 0;
  for (;;) {
    const int64_t n = qvex::ReadSequential(input, buffer, ioUnit);
    if (n < 0) {
      reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), qvex::LastSysError(),
                      name);
      return false;
    }
    if (n == 0) break;
    if (!hasher.Update(buffer, static_cast<uint32_t>(n))) {
      reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), name);
      return false;
    }
    fed += static_cast<uint64_t>(n);
  }
  *length = fed;
  return true;
}

}  // namespace sumrix::hash
