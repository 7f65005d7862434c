// Linux body of crash_context_linux.h. Crash context throughout.
#include "qvex/crash/handler/crash_context_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>

namespace qvex::crash {
namespace {

// Frames of the crash handler itself above the interrupted code, at most.
constexpr int32_t kHandlerFrames = 16;

}  // namespace

uint32_t ExceptionCodeForSignal(int signal, int siCode) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005;  // access violation
    case SIGBUS:
      return 0xC0000006;  // in-page error
    case SIGILL:
      return 0xC000001D;  // illegal instruction
    case SIGFPE:
      // An integer divide by zero, else the floating-point exception Windows reports for the
      // rest (SIGFPE's other integer cause, overflow, has no trap on x86-64).
      return siCode == FPE_INTDIV ? 0xC0000094 : 0xC0000090;
    case SIGTRAP:
      return 0x80000003;  // breakpoint
    case SIGABRT:
      return 0x40000015;  // the runtime's abort()
    case SIGSYS:
      return 0xC0000096;  // privileged instruction: a system call the process may not make
    default:
      return 0;
  }
}

void LogRegistersFromContext(const ucontext_t& context, LogRegisters* registers) {
  const greg_t* g = context.uc_mcontext.gregs;
  static constexpr int kOrder[kRegisterCount] = {
      REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP,
      REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int32_t i = 0; i < kRegisterCount; ++i) {
    registers->gp[i] = static_cast<uint64_t>(g[kOrder[i]]);
  }
  registers->ip = static_cast<uint64_t>(g[REG_RIP]);
}

MapsModuleResolver::MapsModuleResolver(char* text, size_t size, MapsEntry* entries,
                                       uint32_t capacity)
    : entries_(entries) {
  size_t pos = 0;
  while (count_ < capacity && pos < size) {
    if (NextMapsEntry(text, size, &pos, &entries_[count_])) ++count_;
  }
  // Each path ends at its line feed, or at the text's end, which the reader left terminated.
  for (uint32_t i = 0; i < count_; ++i) {
    const_cast<char*>(entries_[i].path)[entries_[i].pathSize] = 0;
  }
}

bool MapsModuleResolver::Resolve(uint64_t address, ModuleSpan* module) const {
  const MapsEntry* hit = nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    if (address >= entries_[i].start && address < entries_[i].end) {
      hit = &entries_[i];
      break;
    }
  }
  if (hit == nullptr || hit->pathSize == 0) return false;
  if (hit->path[0] != '/') {
    // The vDSO is the kernel's own module; other bracketed names ([stack], [heap]) are none.
    static constexpr char kVdso[] = "[vdso]";
    for (uint32_t i = 0; i < sizeof kVdso; ++i) {
      if (hit->path[i] != kVdso[i]) return false;
    }
    *module = ModuleSpan{hit->start, hit->path};
    return true;
  }
  // The module starts at the mapping of the same file at offset 0 closest below the address.
  const MapsEntry* first = nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    const MapsEntry& e = entries_[i];
    if (e.offset == 0 && e.inode == hit->inode && e.device == hit->device && e.start <= address &&
        (first == nullptr || e.start > first->start)) {
      first = &e;
    }
  }
  *module = ModuleSpan{first != nullptr ? first->start : hit->start - hit->offset, hit->path};
  return true;
}

void PrepareCrashFrames() {
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
}

int32_t CaptureCrashFrames(const ucontext_t& context, uint64_t* frames, int32_t capacity) {
  if (capacity <= 0) return 0;
  // The walk begins in the handler itself and passes the kernel's signal frame before it
  // reaches the interrupted code; the handler's frames are dropped afterwards.
  struct Walk {
    uint64_t taken[kMaxCapturedFrames + kHandlerFrames];
    int32_t count;
  } walk;
  walk.count = 0;
  _Unwind_Backtrace(
      [](_Unwind_Context* frame, void* arg) {
        auto& w = *static_cast<Walk*>(arg);
        int beforeInstruction = 0;  // set for a signal frame, whose address is exact
        const uint64_t ip = _Unwind_GetIPInfo(frame, &beforeInstruction);
        if (ip == 0) return _URC_END_OF_STACK;
        w.taken[w.count++] = ip;
        return w.count < static_cast<int32_t>(sizeof w.taken / sizeof w.taken[0])
                   ? _URC_NO_REASON
                   : _URC_END_OF_STACK;
      },
      &walk);
  // From the faulting instruction on; when the walk never reached it (no unwind information
  // there), from the first frame taken, as the listing's own rule has it.
  const auto fault = static_cast<uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
  int32_t first = 0;
  for (int32_t i = 0; i < walk.count; ++i) {
    if (walk.taken[i] == fault) {
      first = i;
      break;
    }
  }
  int32_t n = 0;
  for (int32_t i = first; i < walk.count && n < capacity; ++i) frames[n++] = walk.taken[i];
  if (walk.count == 0) frames[n++] = fault;
  return n;
}

}  // namespace qvex::crash
