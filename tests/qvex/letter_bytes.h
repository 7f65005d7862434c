// Test data for writes: n bytes running through the alphabet, so that a piece written twice,
// skipped or out of place shows in a comparison.
#pragma once

#include <cstddef>
#include <string>

namespace qvex::test {

inline std::string Bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace qvex::test
