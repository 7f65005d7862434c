// ReadProgress: what the reading of files tells a display of the run's progress, from the places
// the run passes anyway, so that no timer is needed.
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace sumrix::hash {

class ReadProgress {
 public:
  virtual ~ReadProgress() = default;

  // Called on the thread that reads, before each wait for a block of a file and for each read of
  // standard input: `name` as the file's messages show it, `size` its size (meaningless unless
  // `sized`: a file read to its end, or standard input), `done` its bytes fed to the digest.
  virtual void Reading(const qvex::NChar* name, uint64_t size, bool sized, uint64_t done) = 0;
};

}  // namespace sumrix::hash
