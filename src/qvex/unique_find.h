// An owner for an enumeration from OpenFind or OpenSubdirFind (dir_enum.h): ended with FindClose
// when the owner goes.
#pragma once

#include <memory>

#include "qvex/dir_enum.h"

namespace qvex {

struct FindCloser {
  void operator()(FindHandle find) const noexcept { FindClose(find); }
};

using UniqueFind = std::unique_ptr<FindState, FindCloser>;

}  // namespace qvex
