// A fake address space for the crash log's tests: readable regions at chosen addresses, and
// nothing else readable.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "qvex/crash/memory_reader.h"

namespace qvex::crash {

class FakeMemory : public MemoryReader {
 public:
  // Makes `bytes` readable at `base` (regions must not overlap).
  void Map(uint64_t base, std::vector<uint8_t> bytes) { regions_[base] = std::move(bytes); }

  // Maps `length` bytes at `base` counting up from `first` (one byte each, wrapping at 256).
  void MapCounting(uint64_t base, size_t length, uint8_t first = 0) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    Map(base, std::move(bytes));
  }

  bool Read(uint64_t address, void* out, size_t length) const override {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return false;
    --it;
    const uint64_t offset = address - it->first;
    if (offset > it->second.size() || it->second.size() - offset < length) return false;
    std::memcpy(out, it->second.data() + offset, length);
    return true;
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> regions_;
};

}  // namespace qvex::crash
