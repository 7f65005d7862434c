// Test helpers for the minidump tests: a sink into memory with a failure seam, and a reader
// that checks a minidump's framing independently of the writer's layout code.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvex/crash/minidump/minidump_format.h"
#include "qvex/crash/minidump/minidump_writer.h"

namespace qvex::crash::testing {

// Collects the dump in memory. Memory is copied with process_vm_readv (unreadable bytes become
// zeros, as in the file sink). `failAt` makes the call with that number (counted from 0 over
// Write and WriteMemory) fail, once.
class MemorySink final : public MinidumpSink {
 public:
  bool Write(const void* data, size_t size) override {
    if (Fails()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  }
  bool WriteMemory(uint64_t address, size_t size) override {
    if (Fails()) return false;
    size_t at = bytes.size();
    bytes.resize(at + size);
    iovec local{bytes.data() + at, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
    return true;
  }
  bool Rewind() override {
    ++rewinds;
    bytes.clear();
    return true;
  }

  std::vector<uint8_t> bytes;
  int calls = 0;
  int failAt = -1;
  bool failAlways = false;
  int rewinds = 0;

 private:
  bool Fails() {
    int n = calls++;
    if (failAlways) return true;
    if (n == failAt) {
      failAt = -1;
      return true;
    }
    return false;
  }
};

// Reads a minidump, checking as it goes that every location lies inside the file.
class MinidumpReader {
 public:
  explicit MinidumpReader(const std::vector<uint8_t>& bytes) : b_(bytes) {
    if (b_.size() < sizeof(MinidumpHeader)) return;
    std::memcpy(&header, b_.data(), sizeof header);
    if (header.signature != kMinidumpSignature || (header.version & 0xFFFF) != kMinidumpVersion)
      return;
    uint64_t end =
        header.streamDirectoryRva + uint64_t{header.numberOfStreams} * sizeof(MinidumpDirectory);
    if (end > b_.size()) return;
    for (uint32_t i = 0; i < header.numberOfStreams; ++i) {
      MinidumpDirectory d;
      std::memcpy(&d, b_.data() + header.streamDirectoryRva + i * sizeof d, sizeof d);
      if (!Inside(d.location) || streams.count(d.streamType) != 0) return;  // unique types
      streams[d.streamType] = d.location;
    }
    valid = true;
  }

  bool Inside(MinidumpLocation l) const { return uint64_t{l.rva} + l.dataSize <= b_.size(); }
  bool Has(uint32_t type) const { return streams.count(type) != 0; }
  MinidumpLocation Stream(uint32_t type) const { return streams.at(type); }

  template <typename T>
  T Get(uint64_t rva) const {
    T v{};
    EXPECT_LE(rva + sizeof(T), b_.size());
    if (rva + sizeof(T) <= b_.size()) std::memcpy(&v, b_.data() + rva, sizeof v);
    return v;
  }

  std::vector<uint8_t> Bytes(MinidumpLocation l) const {
    EXPECT_TRUE(Inside(l));
    if (!Inside(l)) return {};
    return {b_.begin() + l.rva, b_.begin() + l.rva + l.dataSize};
  }

  // A MINIDUMP_STRING as UTF-16 units, with its terminating zero checked.
  std::u16string String16(uint32_t rva) const {
    uint32_t length = Get<uint32_t>(rva);
    EXPECT_EQ(length % 2, 0u);
    std::u16string s(length / 2, u'\0');
    EXPECT_LE(uint64_t{rva} + 4 + length + 2, b_.size());
    if (uint64_t{rva} + 4 + length + 2 > b_.size()) return {};
    std::memcpy(s.data(), b_.data() + rva + 4, length);
    EXPECT_EQ(Get<uint16_t>(rva + 4 + length), 0u);
    return s;
  }

  // The same, narrowed: for texts that are ASCII.
  std::string String(uint32_t rva) const {
    std::string out;
    for (char16_t c : String16(rva)) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }

  // A list stream: a 32-bit count and that many records, nothing after them.
  template <typename T>
  std::vector<T> List(uint32_t type) const {
    std::vector<T> items;
    if (!Has(type)) return items;
    MinidumpLocation l = Stream(type);
    uint32_t count = Get<uint32_t>(l.rva);
    EXPECT_EQ(l.dataSize, 4 + uint64_t{count} * sizeof(T));
    for (uint32_t i = 0; i < count; ++i)
      items.push_back(Get<T>(l.rva + 4 + uint64_t{i} * sizeof(T)));
    return items;
  }

  // The bytes the memory list holds for [address, address + size), or empty.
  std::vector<uint8_t> Memory(uint64_t address, uint64_t size) const {
    for (const auto& d : List<MinidumpMemoryDescriptor>(kMemoryListStream)) {
      if (address >= d.startOfMemoryRange &&
          address + size <= d.startOfMemoryRange + d.memory.dataSize) {
        uint64_t at = d.memory.rva + (address - d.startOfMemoryRange);
        return {b_.begin() + at, b_.begin() + at + size};
      }
    }
    return {};
  }

  MinidumpHeader header{};
  std::map<uint32_t, MinidumpLocation> streams;
  bool valid = false;

 private:
  const std::vector<uint8_t>& b_;
};

}  // namespace qvex::crash::testing
