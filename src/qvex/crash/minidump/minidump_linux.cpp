// Linux body of minidump_linux.h: the reserve, the signal context, the attempts and the file
// sink. Crash context throughout, except PrepareMinidump and ReleaseMinidump.
#include "qvex/crash/minidump/minidump_linux.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qvex/crash/minidump/minidump_collect_linux.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex::crash {

namespace {

constexpr size_t kMaxChunk = size_t{1} << 30;  // a write the kernel takes in one piece

}  // namespace

bool PrepareMinidump(MinidumpReserve* reserve, size_t arenaBytes) {
  void* base =
      mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    *reserve = MinidumpReserve{};
    return false;
  }
  reserve->arena = MinidumpArena(base, arenaBytes);
  if (pipe2(reserve->probePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    reserve->probePipe[0] = reserve->probePipe[1] = -1;
  }
  unsigned long ticks = getauxval(AT_CLKTCK);
  reserve->clockTicks = ticks > 0 && ticks <= 10000000 ? static_cast<uint32_t>(ticks) : 100;
  long page = sysconf(_SC_PAGESIZE);
  reserve->pageSize = page > 0 ? static_cast<uint32_t>(page) : 4096;
  return true;
}

void ReleaseMinidump(MinidumpReserve* reserve) {
  if (reserve->arena.base() != nullptr) {
    munmap(const_cast<uint8_t*>(reserve->arena.base()), reserve->arena.size());
  }
  for (int fd : reserve->probePipe) {
    if (fd >= 0) close(fd);
  }
  *reserve = MinidumpReserve{};
}

void FillMinidumpContext(const ucontext_t& uc, MinidumpContextAmd64* c) {
  std::memset(c, 0, sizeof *c);
  const greg_t* g = uc.uc_mcontext.gregs;
  auto u = [g](int reg) { return static_cast<uint64_t>(g[reg]); };
  c->contextFlags = kContextControl | kContextInteger | kContextSegments;
  c->rax = u(REG_RAX), c->rcx = u(REG_RCX), c->rdx = u(REG_RDX), c->rbx = u(REG_RBX);
  c->rsp = u(REG_RSP), c->rbp = u(REG_RBP), c->rsi = u(REG_RSI), c->rdi = u(REG_RDI);
  c->r8 = u(REG_R8), c->r9 = u(REG_R9), c->r10 = u(REG_R10), c->r11 = u(REG_R11);
  c->r12 = u(REG_R12), c->r13 = u(REG_R13), c->r14 = u(REG_R14), c->r15 = u(REG_R15);
  c->rip = u(REG_RIP);
  c->eFlags = static_cast<uint32_t>(u(REG_EFL));
  // cs, gs, fs and (when the kernel saved it, flag UC_SIGCONTEXT_SS) ss, 16 bits each.
  uint64_t segments = u(REG_CSGSFS);
  c->segCs = static_cast<uint16_t>(segments);
  c->segGs = static_cast<uint16_t>(segments >> 16);
  c->segFs = static_cast<uint16_t>(segments >> 32);
  if ((uc.uc_flags & 0x2) != 0) c->segSs = static_cast<uint16_t>(segments >> 48);
  if (uc.uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof(c->fltSave));
    std::memcpy(&c->fltSave, uc.uc_mcontext.fpregs, sizeof c->fltSave);
    c->mxCsr = c->fltSave.mxCsr;
    c->contextFlags |= kContextFloatingPoint;
  }
}

bool WriteMinidump(MinidumpSink& sink, uint32_t dumpType, const MinidumpCrash& crash,
                   MinidumpReserve& reserve) {
  if (reserve.arena.base() == nullptr) return false;
  MinidumpProcess process;
  return CollectMinidumpProcess(reserve, dumpType, crash, &process) &&
         WriteMinidumpStreams(sink, process);
}

bool WriteMinidumpAttempts(MinidumpSink& sink, uint32_t* dumpType, const MinidumpCrash& crash,
                           MinidumpReserve& reserve) {
  for (;;) {
    if (WriteMinidump(sink, *dumpType, crash, reserve)) return true;
    if (*dumpType == 0) return false;
    // A file that cannot be cut back is still overwritten from its start by the next attempt.
    sink.Rewind();
    *dumpType = LowerDumpType(*dumpType);
  }
}

bool MinidumpFileSink::Put(const void* data, size_t size, bool* unreadable) {
  // The raw system call: a sanitizer's wrapper of pwrite would check the memory written out.
  const auto rawPwrite = [](int fd, const void* p, size_t n, off_t at) -> ssize_t {
    return syscall(SYS_pwrite64, fd, p, std::min(n, kMaxChunk), at);
  };
  size_t written = 0;
  errno = 0;  // a zero-byte write leaves it so: only a failed write reports EFAULT
  const bool ok = PwriteFully(fd_, data, size, offset_, &written, rawPwrite);
  offset_ += written;
  if (!ok && errno == EFAULT && unreadable != nullptr) *unreadable = true;
  return ok;
}

bool MinidumpFileSink::Write(const void* data, size_t size) {
  return Put(data, size, nullptr);
}

bool MinidumpFileSink::WriteMemory(uint64_t address, size_t size) {
  static constexpr uint8_t kZeros[4096] = {};
  // The kernel copies from memory into the file and answers EFAULT where it cannot read, so
  // memory unmapped meanwhile never faults here; its place is filled with zeros.
  while (size > 0) {
    bool unreadable = false;
    uint64_t before = offset_;
    if (Put(reinterpret_cast<const void*>(address), size, &unreadable)) return true;
    if (!unreadable) return false;
    address += offset_ - before;
    size -= offset_ - before;
    size_t gap = std::min<size_t>(size, pageSize_ - address % pageSize_);
    address += gap;
    size -= gap;
    while (gap > 0) {
      size_t chunk = std::min(gap, sizeof kZeros);
      if (!Put(kZeros, chunk, nullptr)) return false;
      gap -= chunk;
    }
  }
  return true;
}

bool MinidumpFileSink::Rewind() {
  offset_ = 0;
  return RetryOnEintr([&] { return ftruncate(fd_, 0); }) == 0;
}

}  // namespace qvex::crash
