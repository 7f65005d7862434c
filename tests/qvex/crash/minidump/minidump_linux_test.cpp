// The Linux minidump collector, run on this very process: a dump written outside a signal
// handler (with a context from getcontext) holds the same streams a crash would.
#include "qvex/crash/minidump/minidump_linux.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "minidump_reader.h"

namespace qvex::crash {
namespace {

using testing::MemorySink;
using testing::MinidumpReader;

// Global data, written at run time: what DataSegs must carry.
uint8_t g_dataPattern[4096] = {1};

// Reads to the end of the stream and does not ask for the size first, because files under /proc
// commonly report a size of 0. A file that can't be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating zero, so the length has to come from its result. A failure gives
  // an empty path.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The GNU build id of an ELF file, read from the file's note segments (not from memory).
std::vector<uint8_t> FileBuildId(const std::string& path) {
  std::string f = ReadText(path);
  Elf64_Ehdr eh;
  if (f.size() < sizeof eh) return {};
  std::memcpy(&eh, f.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, f.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_NOTE) continue;
    // Walks the notes one by one: a header, the name, then the descriptor, with name and
    // descriptor each padded to the alignment. The condition makes sure a whole header still fits
    // in the segment.
    for (uint64_t at = ph.p_offset; at + sizeof(Elf64_Nhdr) <= ph.p_offset + ph.p_filesz;) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, f.data() + at, sizeof nh);
      uint64_t align = ph.p_align == 8 ? 8 : 4;
      // Rounds the name size up to the alignment: 4 stays 4, while 5 would become 8. Without the
      // padding, the descriptor would be read from the wrong place.
      uint64_t desc = at + sizeof nh + ((nh.n_namesz + align - 1) & ~(align - 1));
      // Four is the length of "GNU" with its terminating zero.
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4) {
        return {f.begin() + static_cast<long>(desc),
                f.begin() + static_cast<long>(desc + nh.n_descsz)};
      }
      at = desc + ((nh.n_descsz + align - 1) & ~(align - 1));
    }
  }
  return {};
}

TEST(FillMinidumpContextTest, PlacesEveryRegisterOfTheSignalContext) {
  ucontext_t uc{};
  // Each slot holds 0x1000 plus its own index, so a register copied from the wrong slot gives a
  // wrong number.
  for (int i = 0; i < NGREG; ++i) uc.uc_mcontext.gregs[i] = 0x1000 + i;
  // Replaces the loop's value for this slot. It packs four 16-bit selectors, with cs in the lowest
  // bits (0x33) and ss in the highest (0x2b).
  uc.uc_mcontext.gregs[REG_CSGSFS] = 0x002b000000000033;  // ss, fs, gs, cs
  uc.uc_flags = 0x2;                                      // the kernel saved ss
  _libc_fpstate fp{};
  fp.cwd = 0x37f;
  fp.mxcsr = 0x1f80;
  fp._xmm[3].element[0] = 0xabcdef;
  uc.uc_mcontext.fpregs = &fp;
  MinidumpContextAmd64 c;
  FillMinidumpContext(uc, &c);
  EXPECT_EQ(c.contextFlags,
            kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint);
  const std::pair<uint64_t, int> regs[] = {
      {c.r8, REG_R8},   {c.r9, REG_R9},   {c.r10, REG_R10}, {c.r11, REG_R11}, {c.r12, REG_R12},
      {c.r13, REG_R13}, {c.r14, REG_R14}, {c.r15, REG_R15}, {c.rdi, REG_RDI}, {c.rsi, REG_RSI},
      {c.rbp, REG_RBP}, {c.rbx, REG_RBX}, {c.rdx, REG_RDX}, {c.rax, REG_RAX}, {c.rcx, REG_RCX},
      {c.rsp, REG_RSP}, {c.rip, REG_RIP}};
  for (const auto& [value, reg] : regs) EXPECT_EQ(value, 0x1000u + reg) << reg;
  EXPECT_EQ(c.eFlags, 0x1000u + REG_EFL);
  EXPECT_EQ(c.segCs, 0x33);
  EXPECT_EQ(c.segSs, 0x2b);
  EXPECT_EQ(c.fltSave.controlWord, 0x37f);
  // element[0] is only the lowest 32 bits of the register, so the upper half of low is masked off.
  EXPECT_EQ(c.fltSave.xmmRegisters[3].low & 0xFFFFFFFF, 0xabcdefu);
  EXPECT_EQ(c.mxCsr, 0x1f80u);

  // c is filled a second time without being cleared, which shows that nothing from the first fill
  // survives: the floating-point flag goes and segSs returns to 0.
  uc.uc_mcontext.fpregs = nullptr;
  uc.uc_flags = 0;
  FillMinidumpContext(uc, &c);
  EXPECT_EQ(c.contextFlags, kContextControl | kContextInteger | kContextSegments);
  EXPECT_EQ(c.segSs, 0);
}

// A process with a second thread blocked in a read, a heap block and a descriptor on a file
// with a known name.
class LinuxDumpTest : public ::testing::Test {
 protected:
  // The order matters: the pipe must exist before the thread reads from it, and the thread must be
  // blocked before a test takes its dump, since the tests expect a stack pointer for it.
  void SetUp() override {
    ASSERT_TRUE(PrepareMinidump(&reserve_));
    ASSERT_EQ(pipe(pipe_), 0);
    blocked_ = std::thread([this] {
      // Publishes the thread's id to SetUp, which waits until it is no longer 0.
      blockedTid_ = static_cast<uint32_t>(gettid());
      char c;
      (void)!read(pipe_[0], &c, 1);
    });
    while (blockedTid_ == 0) std::this_thread::yield();
    // Wait until the kernel shows it inside the read.
    std::string syscallPath = "/proc/self/task/" + std::to_string(blockedTid_) + "/syscall";
    // The kernel shows "running" while a thread is not blocked, and rfind with position 0 tests
    // only the start of the text. The wait ends after 2000 tries of about a millisecond, and setup
    // then goes on regardless.
    for (int i = 0; i < 2000 && ReadText(syscallPath).rfind("running", 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    heap_.assign(1 << 20, 0);
    // A pattern computed at run time lets a test compare the whole block and notice bytes that are
    // shifted or missing.
    for (size_t i = 0; i < heap_.size(); ++i) heap_[i] = static_cast<uint8_t>(i * 31 + 7);
    for (size_t i = 0; i < sizeof g_dataPattern; ++i)
      g_dataPattern[i] = static_cast<uint8_t>(i * 5 + 3);
    // A name of this process's own: other test runs on the machine share the folder.
    filePath_ = ::testing::TempDir() + "minidump_handle_test_" + std::to_string(getpid());
    fileFd_ = open(filePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fileFd_, 0);

    // getcontext captures this thread's real registers, so the dump has a genuine stack pointer to
    // find the stack with. The signal number, code and fault address are made up, as no signal is
    // raised.
    ucontext_t uc;
    ASSERT_EQ(getcontext(&uc), 0);
    crash_.threadId = static_cast<uint32_t>(gettid());
    crash_.signalNumber = 11;
    crash_.signalCode = 1;
    crash_.exceptionCode = 0xC0000005;
    crash_.faultAddress = 0x10;
    FillMinidumpContext(uc, &crash_.context);
  }

  // This also runs when an assertion in SetUp has failed, so the thread and the file descriptor
  // are checked before use.
  void TearDown() override {
    if (blocked_.joinable()) {
      (void)!write(pipe_[1], "x", 1);
      // The byte written before this ends the thread's read; without it, join would wait forever.
      // The pipe is closed only after the thread has gone.
      blocked_.join();
    }
    close(pipe_[0]);
    close(pipe_[1]);
    if (fileFd_ >= 0) close(fileFd_);
    unlink(filePath_.c_str());
    ReleaseMinidump(&reserve_);
  }

  std::vector<uint8_t> Dump(uint32_t type) {
    MemorySink sink;
    // EXPECT_TRUE is needed here: the ASSERT macros return without a value, which a function with
    // a result does not allow.
    EXPECT_TRUE(WriteMinidump(sink, type, crash_, reserve_));
    return sink.bytes;
  }

  MinidumpReserve reserve_;
  MinidumpCrash crash_{};
  int pipe_[2] = {-1, -1};
  std::thread blocked_;
  // Atomic because the blocked thread writes it while SetUp polls it.
  std::atomic<uint32_t> blockedTid_{0};
  std::vector<uint8_t> heap_;
  std::string filePath_;
  int fileFd_ = -1;
};

TEST_F(LinuxDumpTest, HoldsThreadsModulesAndTheCrash) {
  std::vector<uint8_t> bytes = Dump(0);
  MinidumpReader r(bytes);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.header.flags, 0u);
  EXPECT_TRUE(r.Has(kLinuxMapsStream));

  auto threads = r.List<MinidumpThread>(kThreadListStream);
  ASSERT_GE(threads.size(), 2u);
  // The crashing thread must come first in the list; checks further down and in the next test rely
  // on index 0.
  EXPECT_EQ(threads[0].threadId, crash_.threadId);
  auto own = r.Get<MinidumpContextAmd64>(threads[0].threadContext.rva);
  EXPECT_EQ(own.rip, crash_.context.rip);
  EXPECT_EQ(own.rsp, crash_.context.rsp);
  EXPECT_GT(threads[0].stack.memory.dataSize, 0u);
  // The saved stack has to begin at or below rsp, or the innermost frame would be missing.
  EXPECT_LE(threads[0].stack.startOfMemoryRange, crash_.context.rsp);
  bool sawBlocked = false;
  for (const auto& t : threads) {
    // Other threads may be in the process, so the blocked one is found by its id and not by its
    // position.
    if (t.threadId != blockedTid_) continue;
    sawBlocked = true;
    auto c = r.Get<MinidumpContextAmd64>(t.threadContext.rva);
    EXPECT_EQ(c.contextFlags, kContextControl) << "a blocked thread shows its stack pointer";
    EXPECT_NE(c.rip, 0u);
    EXPECT_GE(c.rsp, t.stack.startOfMemoryRange);
    EXPECT_FALSE(r.Bytes(t.stack.memory).empty());
  }
  EXPECT_TRUE(sawBlocked);

  auto exception = r.Get<MinidumpExceptionStream>(r.Stream(kExceptionStream).rva);
  EXPECT_EQ(exception.threadId, crash_.threadId);
  // The record carries the Linux values: the signal number as code, the signal code as flags and
  // the fault address as address. The Windows-style code 0xC0000005 travels as the single extra
  // parameter.
  EXPECT_EQ(exception.exceptionRecord.exceptionCode, 11u);
  EXPECT_EQ(exception.exceptionRecord.exceptionFlags, 1u);
  EXPECT_EQ(exception.exceptionRecord.exceptionAddress, 0x10u);
  EXPECT_EQ(exception.exceptionRecord.numberParameters, 1u);
  EXPECT_EQ(exception.exceptionRecord.exceptionInformation[0], 0xC0000005u);
  // The exception points at the same context record as the first thread, so the registers are
  // stored once.
  EXPECT_EQ(exception.threadContext.rva, threads[0].threadContext.rva);

  const std::string self = SelfPath();
  bool sawSelf = false, sawLibc = false;
  for (const auto& m : r.List<MinidumpModule>(kModuleListStream)) {
    std::string name = r.String(m.moduleNameRva);
    std::vector<uint8_t> cv = r.Bytes(m.cvRecord);
    if (name == self) {
      sawSelf = true;
      // The id is read from the file on disk, which makes it an independent check on what the
      // collector put into the dump.
      std::vector<uint8_t> id = FileBuildId(self);
      ASSERT_FALSE(id.empty());
      // The record is a 4-byte signature followed by the raw build id, with nothing after it.
      ASSERT_EQ(cv.size(), 4 + id.size());
      EXPECT_EQ(std::string(cv.begin(), cv.begin() + 4), "LEpB");  // 'BpEL', little-endian
      EXPECT_TRUE(std::equal(id.begin(), id.end(), cv.begin() + 4));
      // A function of this program must lie between the module's base and its end, which checks
      // both the base and the size.
      EXPECT_LE(m.baseOfImage, reinterpret_cast<uint64_t>(&FileBuildId));
      EXPECT_GT(m.baseOfImage + m.sizeOfImage, reinterpret_cast<uint64_t>(&FileBuildId));
    }
    if (name.find("/libc.so.6") != std::string::npos) {
      sawLibc = true;
      EXPECT_EQ(std::vector<uint8_t>(cv.begin() + 4, cv.end()), FileBuildId(name));
    }
  }
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawLibc);

  auto system = r.Get<MinidumpSystemInfo>(r.Stream(kSystemInfoStream).rva);
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_NE(r.String(system.csdVersionRva).find(u.release), std::string::npos);
  EXPECT_GT(system.majorVersion, 2u);
  EXPECT_GT(system.numberOfProcessors, 0);
  auto misc = r.Get<MinidumpMiscInfo>(r.Stream(kMiscInfoStream).rva);
  EXPECT_EQ(misc.processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(misc.flags1, kMiscProcessId | kMiscProcessTimes);

  // Type 0 carries neither global data nor the heap.
  EXPECT_TRUE(r.Memory(reinterpret_cast<uint64_t>(g_dataPattern), sizeof g_dataPattern).empty());
  // Looks in the middle of the block, 512 KiB from its start.
  EXPECT_TRUE(r.Memory(reinterpret_cast<uint64_t>(heap_.data()) + (1 << 19), 4096).empty());
}

TEST_F(LinuxDumpTest, TypeBitsAddDataHeapDescriptorsRegionsAndThreadInfo) {
  std::vector<uint8_t> bytes = Dump(0x1A25);
  MinidumpReader r(bytes);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.Memory(reinterpret_cast<uint64_t>(g_dataPattern), sizeof g_dataPattern),
            std::vector<uint8_t>(g_dataPattern, g_dataPattern + sizeof g_dataPattern));
  // Compares the full 1 MiB, so a heap saved only in part would fail.
  EXPECT_EQ(r.Memory(reinterpret_cast<uint64_t>(heap_.data()), heap_.size()), heap_);
  const uint64_t arena = reinterpret_cast<uint64_t>(reserve_.arena.base());
  for (const auto& d : r.List<MinidumpMemoryDescriptor>(kMemoryListStream)) {
    // A range is clear of the arena when it ends at or before the arena's start or begins at or
    // after its end. The arena is in use while the dump is being written.
    EXPECT_TRUE(d.startOfMemoryRange + d.memory.dataSize <= arena ||
                d.startOfMemoryRange >= arena + reserve_.arena.size())
        << "the crash path's own arena is left out";
  }

  auto threads = r.List<MinidumpThread>(kThreadListStream);
  MinidumpLocation info = r.Stream(kThreadInfoListStream);
  // A header of 12 bytes is followed by one entry for each thread, in this case as many as the
  // thread list holds.
  ASSERT_EQ(info.dataSize, 12 + threads.size() * sizeof(MinidumpThreadInfo));
  auto first = r.Get<MinidumpThreadInfo>(info.rva + 12);
  EXPECT_EQ(first.threadId, crash_.threadId);
  EXPECT_EQ(first.dumpFlags, kThreadInfoWritingThread);
  EXPECT_GT(first.createTime, 116444736000000000u);  // after 1970, in 100 ns units since 1601

  MinidumpLocation handles = r.Stream(kHandleDataStream);
  // The descriptors start 16 bytes into the stream, directly behind this header.
  auto header = r.Get<MinidumpHandleDataStream>(handles.rva);
  bool sawFile = false;
  for (uint32_t i = 0; i < header.numberOfDescriptors; ++i) {
    auto h =
        r.Get<MinidumpHandleDescriptor>(handles.rva + 16 + i * sizeof(MinidumpHandleDescriptor));
    if (h.handle != static_cast<uint64_t>(fileFd_)) continue;
    sawFile = true;
    EXPECT_EQ(r.String(h.objectNameRva), filePath_);
    EXPECT_EQ(r.String(h.typeNameRva), "File");
    // Only the access mode is compared, because the value may hold further open flags.
    EXPECT_EQ(h.grantedAccess & O_ACCMODE, static_cast<uint32_t>(O_RDWR));
  }
  EXPECT_TRUE(sawFile);

  MinidumpLocation regions = r.Stream(kMemoryInfoListStream);
  auto list = r.Get<MinidumpMemoryInfoList>(regions.rva);
  ASSERT_GT(list.numberOfEntries, 5u);
  bool sawImage = false;
  for (uint64_t i = 0; i < list.numberOfEntries; ++i) {
    auto m = r.Get<MinidumpMemoryInfo>(regions.rva + 16 + i * sizeof(MinidumpMemoryInfo));
    uint64_t code = reinterpret_cast<uint64_t>(&FileBuildId);
    // Selects the region that holds this program's code, a known example of executable memory
    // mapped from a file.
    if (code >= m.baseAddress && code < m.baseAddress + m.regionSize) {
      sawImage = true;
      EXPECT_EQ(m.type, kMemImage);
      EXPECT_EQ(m.protect, kPageExecuteRead);
      // The code is not the first mapping of its module, so its allocation base, the start of the
      // module, must lie below it.
      EXPECT_LT(m.allocationBase, m.baseAddress);
    }
  }
  EXPECT_TRUE(sawImage);
  EXPECT_TRUE(r.Has(kUnloadedModuleListStream));
}

TEST_F(LinuxDumpTest, AFailedAttemptLowersTheTypeAndCutsBack) {
  MemorySink sink;
  sink.failAt = 5;
  uint32_t type = 0x1A25;
  ASSERT_TRUE(WriteMinidumpAttempts(sink, &type, crash_, reserve_));
  // One failure clears only the highest bit: 0x1A25 less 0x1000 is 0x0A25. That bit brings the
  // thread info stream, which is therefore gone below, while the memory regions of the next lower
  // bit remain.
  EXPECT_EQ(type, 0x0A25u);
  EXPECT_EQ(sink.rewinds, 1);
  // The reader finds a valid dump only if the rewind removed what the failed attempt had written.
  MinidumpReader r(sink.bytes);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.header.flags, 0x0A25u);
  EXPECT_FALSE(r.Has(kThreadInfoListStream));
  EXPECT_TRUE(r.Has(kMemoryInfoListStream));

  MemorySink broken;
  broken.failAlways = true;
  type = 0x1A25;
  EXPECT_FALSE(WriteMinidumpAttempts(broken, &type, crash_, reserve_));
  EXPECT_EQ(type, 0u);
  // Each failure drops the highest bit still set, down to type 0. A rewind comes between two
  // attempts and none follows the last, so seven attempts make six.
  EXPECT_EQ(broken.rewinds, 6);  // seven attempts: 1a25, a25, 225, 25, 5, 1, 0
}

TEST_F(LinuxDumpTest, AnArenaTooSmallFailsTheAttemptBeforeAnyWrite) {
  MinidumpReserve tiny;
  ASSERT_TRUE(PrepareMinidump(&tiny, 256));
  MemorySink sink;
  EXPECT_FALSE(WriteMinidump(sink, 0, crash_, tiny));
  // The arena runs out while the dump is being put together, before the sink is called, so a
  // failure of this kind leaves no partial output.
  EXPECT_EQ(sink.calls, 0);
  ReleaseMinidump(&tiny);
}

TEST_F(LinuxDumpTest, TheFileSinkWritesTheDumpFromOffsetZero) {
  // Moves the descriptor's offset to 33, so a dump written without a working Rewind would not
  // begin at the start of the file and its header would not be valid.
  ASSERT_EQ(write(fileFd_, "stale bytes of an earlier attempt", 33), 33);
  MinidumpFileSink sink(fileFd_, reserve_.pageSize);
  ASSERT_TRUE(sink.Rewind());
  uint32_t type = 0x0025;
  ASSERT_TRUE(WriteMinidumpAttempts(sink, &type, crash_, reserve_));
  std::string text = ReadText(filePath_);
  // The sink's own count must match the file, as the size line in a log would depend on it.
  ASSERT_EQ(text.size(), sink.size());
  std::vector<uint8_t> bytes(text.begin(), text.end());
  MinidumpReader r(bytes);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.header.flags, 0x0025u);
}

TEST(MinidumpFileSinkTest, WritesUnreadableMemoryAsZeros) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* mem = static_cast<uint8_t*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  std::memset(mem, 0x11, 3 * page);
  // Makes the middle of the three pages unreadable, so the range has readable memory on both sides
  // of the gap.
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  MinidumpFileSink sink(fileno(f), static_cast<uint32_t>(page));
  ASSERT_TRUE(sink.Write("ab", 2));
  // Starts 8 bytes into the first page and ends 8 bytes before the end of the last, so neither end
  // is on a page boundary. With 4096-byte pages that is 4088 bytes of 0x11, 4096 zeros and 4088
  // bytes of 0x11. The zeros keep later bytes at their right offsets.
  ASSERT_TRUE(sink.WriteMemory(reinterpret_cast<uint64_t>(mem) + 8, 3 * page - 16));
  EXPECT_EQ(sink.size(), 2 + 3 * page - 16);
  std::vector<uint8_t> back(sink.size());
  // pread takes its own offset, so the file can be read from the start without moving the sink's
  // position.
  ASSERT_EQ(pread(fileno(f), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  std::vector<uint8_t> expected = {'a', 'b'};
  expected.insert(expected.end(), page - 8, 0x11);
  expected.insert(expected.end(), page, 0);
  expected.insert(expected.end(), page - 8, 0x11);
  EXPECT_EQ(back, expected);
  fclose(f);
  munmap(mem, 3 * page);
}

TEST(MinidumpFileSinkTest, AFullDeviceFailsTheWrite) {
  // On Linux, writes to this device fail as they would on a full disk.
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  MinidumpFileSink sink(fd, 4096);
  EXPECT_FALSE(sink.Write("x", 1));
  static uint8_t block[8192];
  // The block itself is readable, so the failure comes from the device. It has to be reported and
  // not treated like unreadable memory, which is replaced with zeros.
  EXPECT_FALSE(sink.WriteMemory(reinterpret_cast<uint64_t>(block), sizeof block));
  close(fd);
}

}  // namespace
}  // namespace qvex::crash
