// Linux body of crash_context_linux.h. Crash context throughout.
#include "qvex/crash/crash_context_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace qvex::crash {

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

size_t ReadOwnMaps(char* buffer, size_t capacity) {
  if (capacity < 2) return 0;
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  size_t size = 0;
  const size_t room = capacity - 1;  // the terminator
  while (size < room) {
    const ssize_t n = syscall(SYS_read, fd, buffer + size, room - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  // A text that filled the buffer may end inside a line.
  if (size == room) {
    while (size > 0 && buffer[size - 1] != '\n') --size;
  }
  buffer[size] = 0;
  return size;
}

int32_t CaptureCrashFrames(ucontext_t* context, uint64_t* frames, int32_t capacity) {
  if (capacity <= 0) return 0;
  // x86-64's unw_context_t is the ucontext_t itself, so the unwinder starts at the interrupted
  // instruction; UNW_INIT_SIGNAL_FRAME says it faulted there rather than returning to it.
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) <
      0) {
    frames[0] = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    return 1;
  }
  int32_t n = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    frames[n++] = static_cast<uint64_t>(ip);
  } while (n < capacity && unw_step(&cursor) > 0);
  return n;
}

}  // namespace qvex::crash
