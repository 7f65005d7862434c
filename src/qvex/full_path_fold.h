// The lexical half of making a POSIX path absolute, kept apart from the system calls so that
// its rules are tested with table rows.
#pragma once

#include <cstddef>
#include <string>

namespace qvex {

// Joins `path` to `cwd` when it is relative and folds "." and ".." and repeated slashes without
// looking at the file system. ".." at the root stays at the root. A trailing slash is kept (it
// says the operand names a directory), except on the root itself.
std::string FoldPosixPath(const std::string& cwd, const std::string& path);

}  // namespace qvex
