// Lexical path folding for the POSIX build.
#include "qvex/full_path_fold.h"

#include <vector>

namespace qvex {

std::string FoldPosixPath(const std::string& cwd, const std::string& path) {
  const std::string whole = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < whole.size()) {
    size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    const std::string part = whole.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) return "/";
  // "dir/" keeps its separator: it tells the caller that the operand has no file part.
  if (!path.empty() && path.back() == '/') out += '/';
  return out;
}

}  // namespace qvex
