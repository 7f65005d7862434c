// The minidump stream writer over a hand-made process description: the framing (directory,
// locations, sizes, alignment), what the type bits add, strings, and failure at every write.
#include "qvex/crash/minidump/minidump_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "minidump_reader.h"

namespace qvex::crash {
namespace {

using testing::MemorySink;

// A small process: two threads with stacks in the process's own memory, two modules (one
// without a build id), a descriptor, two regions and a maps text.
class WriterTest : public ::testing::Test {
 protected:
  // Runs before each test and leaves `p_` describing the arrays of the fixture. A test may change
  // those arrays or `p_` itself before it writes, as the path and size limit tests do.
  void SetUp() override {
    // The two stacks get different byte patterns, so a descriptor pointing at the wrong stack's
    // data fails the comparison.
    for (size_t i = 0; i < sizeof stackA_; ++i) stackA_[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < sizeof stackB_; ++i) stackB_[i] = static_cast<uint8_t>(i * 13 + 1);
    threads_[0].threadId = 101;
    threads_[0].context.contextFlags = kContextControl | kContextInteger;
    threads_[0].context.rip = 0x401000;
    threads_[0].context.rsp = Address(stackA_) + 64;
    // The stack starts 16 bytes into the array while the memory range below starts at the array
    // itself. The writer therefore has to point the stack descriptor into the middle of a range's
    // data, with a size of 512 - 16 = 496.
    threads_[0].stackStart = Address(stackA_) + 16;
    threads_[0].stackSize = sizeof stackA_ - 16;
    threads_[1].threadId = 102;
    threads_[1].context.contextFlags = kContextAmd64;
    threads_[1].stackStart = Address(stackB_);
    threads_[1].stackSize = sizeof stackB_;
    threads_[1].userTime = 1234;

    // The numbers after the path are its length, 14, and the build id's length, 20. The second
    // module has a build id length of 0, which must produce an empty CodeView record.
    modules_[0] = {0x400000, 0x5000, "/usr/bin/probe", 14, 20, {}, 0, 0};
    for (uint8_t i = 0; i < 20; ++i) modules_[0].buildId[i] = static_cast<uint8_t>(0xA0 + i);
    modules_[1] = {0x7f0000000000, 0x20000, "/lib/libc.so.6", 14, 0, {}, 0, 0};

    handles_[0] = {3, "File", 4, "/tmp/x", 6, 1, 2, 0, 0};
    regions_[0] = {0x400000, 0x1000, 0x400000, kPageReadOnly, kMemImage};
    // Both regions share the allocation base 0x400000, so for this one the base and the allocation
    // base differ and a mix-up would show.
    regions_[1] = {0x401000, 0x1000, 0x400000, kPageExecuteRead, kMemImage};

    // A whole range around stack A, one holding stack B, and one more of its own.
    memory_[0] = {Address(stackA_), sizeof stackA_, 0};
    memory_[1] = {Address(stackB_), sizeof stackB_, 0};
    memory_[2] = {Address(extra_), sizeof extra_, 0};
    std::memset(extra_, 0x5A, sizeof extra_);

    p_.timeDateStamp = 1700000000;
    p_.csdVersion = "Linux 6.1.0 #1 SMP x86_64";
    p_.csdVersionSize = static_cast<uint32_t>(std::strlen(p_.csdVersion));
    p_.system.majorVersion = 6;
    p_.misc.flags1 = kMiscProcessId;
    p_.misc.processId = 4242;
    p_.hasException = true;
    // Must be the id of an entry in `threads_`: the test of the records expects the exception to
    // share that thread's context.
    p_.exceptionThreadId = 101;
    p_.exception.exceptionCode = 11;
    p_.threads = {threads_, 2};
    p_.modules = {modules_, 2};
    p_.handles = {handles_, 1};
    p_.regions = {regions_, 2};
    // The merge sorts and joins `memory_` in place, so the count has to come from its result. The
    // three arrays are neighbours in the fixture and can end up as one range of 512 + 256 + 100 =
    // 868 bytes, which is why the tests compare with `p_.memory.count` and not with 3.
    p_.memory = {memory_, MergeMemoryRanges(memory_, 3)};
    p_.maps = maps_;
    p_.mapsSize = static_cast<uint32_t>(std::strlen(maps_));
  }

  static uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

  // Writes the description with the given type bits and returns the file's bytes. MinidumpReader
  // keeps a reference to the vector it is given, so callers store this result in a local that
  // outlives the reader; passing the call straight to the constructor would leave that reference
  // dangling.
  std::vector<uint8_t> Write(uint32_t dumpType) {
    p_.dumpType = dumpType;
    MemorySink sink;
    EXPECT_TRUE(WriteMinidumpStreams(sink, p_));
    return sink.bytes;
  }

  // These arrays stand in for the stacks. MemorySink copies them out of this very process by
  // address, so they must stay alive and unchanged until the dump is written and compared.
  alignas(16) uint8_t stackA_[512];
  alignas(16) uint8_t stackB_[256];
  uint8_t extra_[100];
  MinidumpThreadEntry threads_[2] = {};
  MinidumpModuleEntry modules_[2] = {};
  MinidumpHandleEntry handles_[1] = {};
  MinidumpRegionEntry regions_[2] = {};
  MinidumpMemoryRange memory_[3] = {};
  const char* maps_ = "00400000-00401000 r--p 00000000 08:01 1234 /usr/bin/probe\n";
  MinidumpProcess p_;
};

TEST_F(WriterTest, FramesEveryStreamInsideTheFileAligned) {
  // 0x1A25 has six bits set: four ask for an optional stream and two only add memory.
  std::vector<uint8_t> bytes = Write(0x1A25);
  testing::MinidumpReader r(bytes);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.header.flags, 0x1A25u);
  EXPECT_EQ(r.header.timeDateStamp, 1700000000u);
  EXPECT_EQ(r.header.streamDirectoryRva, sizeof(MinidumpHeader));
  // The first seven are written for any type with this fixture; the last four come from type bits.
  const std::set<uint32_t> expected = {
      kSystemInfoStream,     kMiscInfoStream,   kExceptionStream,     kThreadListStream,
      kModuleListStream,     kMemoryListStream, kLinuxMapsStream,     kUnloadedModuleListStream,
      kThreadInfoListStream, kHandleDataStream, kMemoryInfoListStream};
  std::set<uint32_t> found;
  for (const auto& [type, location] : r.streams) {
    found.insert(type);
    EXPECT_EQ(location.rva % 8, 0u) << type;
  }
  EXPECT_EQ(found, expected);
  // Streams and their data never overlap: sorted by offset, each ends before the next.
  std::vector<MinidumpLocation> spans;
  for (const auto& [type, location] : r.streams) spans.push_back(location);
  std::sort(spans.begin(), spans.end(), [](auto a, auto b) { return a.rva < b.rva; });
  for (size_t i = 1; i < spans.size(); ++i)
    EXPECT_LE(spans[i - 1].rva + spans[i - 1].dataSize, spans[i].rva);

  EXPECT_EQ(r.Stream(kSystemInfoStream).dataSize, sizeof(MinidumpSystemInfo));
  EXPECT_EQ(r.Stream(kMiscInfoStream).dataSize, sizeof(MinidumpMiscInfo));
  EXPECT_EQ(r.Stream(kExceptionStream).dataSize, sizeof(MinidumpExceptionStream));
  EXPECT_EQ(r.Stream(kUnloadedModuleListStream).dataSize, sizeof(MinidumpUnloadedModuleList));
  // The thread info list starts with a 12-byte header, while the handle and memory info streams
  // below have 16 bytes before their first record. The plain lists read through `List` have only a
  // 4-byte count.
  EXPECT_EQ(r.Stream(kThreadInfoListStream).dataSize, 12 + 2 * sizeof(MinidumpThreadInfo));
  EXPECT_EQ(r.Stream(kHandleDataStream).dataSize, 16 + sizeof(MinidumpHandleDescriptor));
  EXPECT_EQ(r.Stream(kMemoryInfoListStream).dataSize, 16 + 2 * sizeof(MinidumpMemoryInfo));
  std::vector<uint8_t> maps = r.Bytes(r.Stream(kLinuxMapsStream));
  EXPECT_EQ(std::string(maps.begin(), maps.end()), maps_);
}

TEST_F(WriterTest, RecordsCarryTheDescription) {
  std::vector<uint8_t> bytes = Write(0x1A25);
  testing::MinidumpReader r(bytes);
  ASSERT_TRUE(r.valid);

  auto system = r.Get<MinidumpSystemInfo>(r.Stream(kSystemInfoStream).rva);
  EXPECT_EQ(system.processorArchitecture, kProcessorArchitectureAmd64);
  EXPECT_EQ(system.platformId, kPlatformIdLinux);
  EXPECT_EQ(system.majorVersion, 6u);
  EXPECT_EQ(r.String(system.csdVersionRva), "Linux 6.1.0 #1 SMP x86_64");
  auto misc = r.Get<MinidumpMiscInfo>(r.Stream(kMiscInfoStream).rva);
  EXPECT_EQ(misc.sizeOfInfo, sizeof misc);
  EXPECT_EQ(misc.processId, 4242u);

  auto threads = r.List<MinidumpThread>(kThreadListStream);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].threadId, 101u);
  auto context = r.Get<MinidumpContextAmd64>(threads[0].threadContext.rva);
  EXPECT_EQ(threads[0].threadContext.dataSize, sizeof context);
  EXPECT_EQ(context.rip, 0x401000u);
  // Each stack descriptor points at the bytes of that stack, inside the memory list's data.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(threads[i].stack.startOfMemoryRange, threads_[i].stackStart);
    // Stops the test on a wrong size, because the comparison below reads that many bytes from the
    // original stack and would run past its end.
    ASSERT_EQ(threads[i].stack.memory.dataSize, threads_[i].stackSize);
    std::vector<uint8_t> stack = r.Bytes(threads[i].stack.memory);
    EXPECT_EQ(0, std::memcmp(stack.data(), reinterpret_cast<const void*>(threads_[i].stackStart),
                             stack.size()));
  }

  auto exception = r.Get<MinidumpExceptionStream>(r.Stream(kExceptionStream).rva);
  EXPECT_EQ(exception.threadId, 101u);
  EXPECT_EQ(exception.exceptionRecord.exceptionCode, 11u);
  EXPECT_EQ(exception.threadContext.rva, threads[0].threadContext.rva);  // written once

  auto modules = r.List<MinidumpModule>(kModuleListStream);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].baseOfImage, 0x400000u);
  EXPECT_EQ(modules[0].sizeOfImage, 0x5000u);
  EXPECT_EQ(r.String(modules[0].moduleNameRva), "/usr/bin/probe");
  std::vector<uint8_t> cv = r.Bytes(modules[0].cvRecord);
  // 4 bytes of signature and the 20 bytes of build id. The check has to stop the test, since the
  // lines below index into the record.
  ASSERT_EQ(cv.size(), 24u);
  EXPECT_EQ(std::string(cv.begin(), cv.begin() + 4), "LEpB");  // 'BpEL', little-endian
  EXPECT_EQ(0, std::memcmp(cv.data() + 4, modules_[0].buildId, 20));
  EXPECT_EQ(modules[1].cvRecord.dataSize, 0u);
  EXPECT_EQ(r.String(modules[1].moduleNameRva), "/lib/libc.so.6");

  auto ranges = r.List<MinidumpMemoryDescriptor>(kMemoryListStream);
  ASSERT_EQ(ranges.size(), p_.memory.count);
  for (const auto& d : ranges) {
    std::vector<uint8_t> data = r.Bytes(d.memory);
    EXPECT_EQ(0, std::memcmp(data.data(), reinterpret_cast<const void*>(d.startOfMemoryRange),
                             data.size()));
  }
  // Looks the bytes up by address, so it holds whether `extra_` kept its own range or was joined
  // with a stack.
  EXPECT_EQ(r.Memory(Address(extra_), sizeof extra_), std::vector<uint8_t>(sizeof extra_, 0x5A));

  auto handles = r.Get<MinidumpHandleDataStream>(r.Stream(kHandleDataStream).rva);
  EXPECT_EQ(handles.sizeOfDescriptor, sizeof(MinidumpHandleDescriptor));
  // Skips the 16-byte stream header to reach the only descriptor.
  auto handle = r.Get<MinidumpHandleDescriptor>(r.Stream(kHandleDataStream).rva + 16);
  EXPECT_EQ(handle.handle, 3u);
  EXPECT_EQ(r.String(handle.typeNameRva), "File");
  EXPECT_EQ(r.String(handle.objectNameRva), "/tmp/x");

  // Skips the 12-byte header and the first record to reach the second thread, the one that was
  // given a user time.
  auto info = r.Get<MinidumpThreadInfo>(r.Stream(kThreadInfoListStream).rva + 12 +
                                        sizeof(MinidumpThreadInfo));
  EXPECT_EQ(info.threadId, 102u);
  EXPECT_EQ(info.userTime, 1234u);
  auto region = r.Get<MinidumpMemoryInfo>(r.Stream(kMemoryInfoListStream).rva + 16 +
                                          sizeof(MinidumpMemoryInfo));
  EXPECT_EQ(region.protect, kPageExecuteRead);
  // SetUp gives the region no state; the writer reports it as committed.
  EXPECT_EQ(region.state, kMemCommit);
  EXPECT_EQ(region.allocationBase, 0x400000u);
}

TEST_F(WriterTest, TypeBitsChooseTheOptionalStreams) {
  struct Case {
    uint32_t type;
    std::set<uint32_t> optional;
  };
  const Case cases[] = {
      {0, {}},
      {kDumpWithDataSegs | kDumpWithPrivateReadWriteMemory, {}},  // they add memory, not streams
      {kDumpWithHandleData, {kHandleDataStream}},
      {kDumpWithUnloadedModules, {kUnloadedModuleListStream}},
      {kDumpWithFullMemoryInfo, {kMemoryInfoListStream}},
      {kDumpWithThreadInfo, {kThreadInfoListStream}},
  };
  const uint32_t allOptional[] = {kHandleDataStream, kUnloadedModuleListStream,
                                  kMemoryInfoListStream, kThreadInfoListStream};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Write(c.type);
    testing::MinidumpReader r(bytes);
    ASSERT_TRUE(r.valid) << c.type;
    // Seven streams are there even for type 0, so the total also catches an unexpected stream that
    // is not in `allOptional`.
    EXPECT_EQ(r.streams.size(), 7 + c.optional.size()) << c.type;
    for (uint32_t s : allOptional)
      EXPECT_EQ(r.Has(s), c.optional.count(s) == 1) << c.type << " " << s;
  }
}

TEST_F(WriterTest, PathsBecomeValidUtf16) {
  // A 4-byte sequence becomes a surrogate pair; a stray continuation byte, a cut sequence and
  // an encoded surrogate each become U+FFFD.
  static const char kPath[] = "/a\xF0\x9F\x98\x80\x80/\xED\xA0\x80\xC3";
  modules_[1].path = kPath;
  // Leaves out the terminating zero, which is not part of the path.
  modules_[1].pathSize = sizeof kPath - 1;
  std::vector<uint8_t> bytes = Write(0);
  testing::MinidumpReader r(bytes);
  auto modules = r.List<MinidumpModule>(kModuleListStream);
  ASSERT_EQ(modules.size(), 2u);
  // The stray 0x80 gives the one U+FFFD before the slash. After it come four: one for each byte of
  // ED A0 80, the encoded surrogate, and one for the cut C3. With the surrogate pair that makes 10
  // UTF-16 units.
  EXPECT_EQ(r.String16(modules[1].moduleNameRva), u"/a\U0001F600\uFFFD/\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST_F(WriterTest, AFailedWriteStopsTheDump) {
  MemorySink counter;
  p_.dumpType = 0x1A25;
  // A first run without failures counts the sink calls; the loop then repeats the dump once per
  // call and makes that call fail.
  ASSERT_TRUE(WriteMinidumpStreams(counter, p_));
  // Keeps the loop below from passing with next to nothing to try.
  ASSERT_GT(counter.calls, 20);
  for (int k = 0; k < counter.calls; ++k) {
    MemorySink sink;
    // The sink fails only once and accepts later calls, so a writer that ignored the failure would
    // carry on and show up in the call count.
    sink.failAt = k;
    EXPECT_FALSE(WriteMinidumpStreams(sink, p_)) << k;
    // The failed call is counted too: when call 0 fails, the count must stay at 1.
    EXPECT_EQ(sink.calls, k + 1) << "no write after the failed one";
  }
}

TEST_F(WriterTest, ContentPastTheFormatsOffsetsIsRefusedBeforeAnyWrite) {
  // File offsets in a minidump are 32-bit, so data must stay below 4 GiB. 3 GiB and 2 GiB would
  // each fit alone, but together they make 5 GiB. The ranges are already sorted and apart, the
  // first ending at 0xD0000000, so no merge is needed.
  memory_[0] = {0x10000000, uint64_t{3} << 30, 0};
  memory_[1] = {0x100000000, uint64_t{2} << 30, 0};
  p_.memory = {memory_, 2};
  MemorySink sink;
  EXPECT_FALSE(WriteMinidumpStreams(sink, p_));
  // The refusal must come from the sizes alone: no call reaches the sink, so the made-up addresses
  // are never read.
  EXPECT_EQ(sink.calls, 0);
}

TEST(MergeMemoryRangesTest, SortsAndJoinsOverlappingAndTouchingRanges) {
  MinidumpMemoryRange r[] = {{300, 50, 0}, {100, 50, 0}, {140, 20, 0}, {160, 10, 0},
                             {500, 0, 0},  {400, 10, 0}, {120, 5, 0},  {350, 1, 0}};
  // Sorted by start, the first group runs 100-150, 120-125, 140-160, 160-170. The range inside
  // must not pull the end back from 150 to 125, or the group would break apart. Only the first `n`
  // entries are meaningful afterwards.
  uint32_t n = MergeMemoryRanges(r, 8);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(r[0].start, 100u);
  EXPECT_EQ(r[0].size, 70u);  // 100-150, 140-160 overlapping, 160-170 touching, 120-125 inside
  EXPECT_EQ(r[1].start, 300u);
  // 300-350 and 350-351 only touch, yet they join into 51 bytes.
  EXPECT_EQ(r[1].size, 51u);
  EXPECT_EQ(r[2].start, 400u);
  EXPECT_EQ(r[2].size, 10u);  // the empty range is gone
}

TEST(LowerDumpTypeTest, ClearsTheHighestSetBit) {
  const uint32_t expected[] = {0x1A25, 0x0A25, 0x0225, 0x0025, 0x0005, 0x0001, 0};
  uint32_t type = 0x1A25;
  // Starts at 1 because entry 0 is the type before any lowering. Six set bits take six steps:
  // 0x1A25 loses 0x1000, then 0x800, 0x200, 0x20, 4 and 1.
  for (size_t i = 1; i < std::size(expected); ++i) {
    type = LowerDumpType(type);
    EXPECT_EQ(type, expected[i]);
  }
  // Zero stays zero, so lowering again after the last bit is harmless.
  EXPECT_EQ(LowerDumpType(0), 0u);
  // Bit 31 is the edge case for finding the highest bit in a 32-bit value; the low bit must
  // survive.
  EXPECT_EQ(LowerDumpType(0x80000001u), 1u);
}

}  // namespace
}  // namespace qvex::crash
