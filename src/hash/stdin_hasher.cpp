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
  if (!ring_.Ready()) {
    TellNoBuffers();
  } else if (StartDigest(algo, name)) {
    bool cached = false;
    qvex::FileHandle file = qvex::ReopenStdinAsFile((flags_ & kUseCache) != 0, &cached);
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
      ok = ring_.ReadStream(qvex::StdinHandle(), name, &length);
    } else {
      FileReads f;
      f.file = file;
      f.name = name;
      f.cached = cached;
      f.size = length;
      f.plan = ring_.PlanFor(length, false);
      ok = ring_.ReadWhole(f);
      qvex::CloseFile(file);
    }
    ok = ok && FinishFile(hasher_, name, length);
  }
  if (!ok) ++failCount_;
  reporter_.FileEnded(ok, 0);
  return ok;
}

}  // namespace sumrix::hash
