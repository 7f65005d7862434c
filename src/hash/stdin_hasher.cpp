// Standard input as one more file of the job: through the read ring where it is a regular file,
// with plain reads into the first slot where it is a pipe or a terminal.
#include "hash/stdin_hasher.h"

#include "qvex/input_stream.h"
#include "qvex/sys_error.h"
#include "qvex/unique_file.h"

namespace sumrix::hash {

bool HashStdin(TFileHasher& job, const qvex::NChar* name, HashAlgo algo) {
  // Its line comes after those of the files queued before it.
  job.FinishQueued(false);
  bool ok = false;
  if (!job.ring_.Ready()) {
    job.TellNoBuffers();
  } else if (job.StartDigest(algo, name)) {
    bool cached = false;
    qvex::UniqueFile file(qvex::ReopenStdinAsFile((job.flags_ & kUseCache) != 0, &cached));
    uint64_t length = 0;
    bool toEnd = false;
    if (file.valid() && (!qvex::GetFileSize64(file.get(), false, &length, &toEnd) || toEnd)) {
      // No size, or one that says nothing of the length (procfs, sysfs): plain reads find the end.
      file.reset();
      length = 0;
    }
    if (!file.valid()) {
      // A pipe or a terminal may keep the run waiting for as long as its writer likes: the lines
      // before it leave now.
      job.reporter_.BeforeOpenEndedWait();
      ok = job.ring_.ReadStream(qvex::StdinHandle(), name, &length);
    } else {
      FileReads f;
      f.file = file.get();
      f.name = name;
      f.cached = cached;
      f.size = length;
      f.plan = job.ring_.PlanFor(length, false);
      ok = job.ring_.ReadWhole(f);
    }
    ok = ok && job.FinishFile(job.hasher_, name, length);
  }
  if (!ok) ++job.failCount_;
  job.reporter_.FileEnded(ok, 0);
  return ok;
}

}  // namespace sumrix::hash
