// Standard input as one more file of a hashing job.
#pragma once

#include "hash/digest/hash_algo.h"
#include "hash/file_hasher.h"
#include "qvex/native_text.h"

namespace sumrix::hash {

// Finishes the files `job` queued before, then hashes standard input under `name` with `algo`
// (none: the job's own): a regular file from its start is read through the read ring like any
// file, anything else (a pipe, a terminal) with plain reads into the first slot until it ends.
// True when its digest was finished.
bool HashStdin(TFileHasher& job, const qvex::NChar* name, HashAlgo algo);

}  // namespace sumrix::hash
