// Reading the crashed process's memory without touching what is unreadable.
//
// The crash log's sections never dereference an address of the crashed process themselves: they
// ask a MemoryReader, which the platform fills with its own probe (IsBadReadPtr on Windows,
// process_vm_readv on Linux) and the tests with a fake address space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex::crash {

class MemoryReader {
 public:
  // Copies `length` bytes from `address` into `out` and returns true when every one of them is
  // readable; false leaves `out` unspecified. Implementations must be crash-safe.
  virtual bool Read(uint64_t address, void* out, size_t length) const = 0;

 protected:
  ~MemoryReader() = default;
};

}  // namespace qvex::crash
