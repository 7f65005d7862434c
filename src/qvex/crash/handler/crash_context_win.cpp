// Windows body of crash_context_win.h.
//
// psapi's GetModuleInformation is used by its plain name (PSAPI_VERSION 1): with version 2 the
// header would turn it into kernel32's K32GetModuleInformation, which Windows 7 brought and an
// image for Windows 5.1 must not import.
#define PSAPI_VERSION 1
#include "qvex/crash/handler/crash_context_win.h"

#include <psapi.h>

#include <cstring>

#include "qvex/crash/frame_chain.h"
#include "qvex/crash/guarded_call_win.h"
#include "qvex/kernel_entry_win.h"

namespace qvex::crash {
namespace {

using GetModuleInformationFn = BOOL(WINAPI*)(HANDLE, HMODULE, MODULEINFO*, DWORD);

// kernel32's own GetModuleInformation where it has one; null means psapi's.
GetModuleInformationFn kernelModuleInformation = nullptr;

uint64_t Address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

#if defined(__x86_64__)
struct UnwindWalk {
  CONTEXT context;
  uint64_t* frames;
  int32_t capacity;
  int32_t count;  // written as the walk goes, so that a fault keeps what came before
};

// One frame at a time from the context, by each function's unwind data; a frame without any is a
// leaf, whose return address is at the stack pointer.
bool Unwind(void* arg) {
  auto& walk = *static_cast<UnwindWalk*>(arg);
  CONTEXT& c = walk.context;
  while (walk.count < walk.capacity && c.Rip != 0) {
    walk.frames[walk.count++] = c.Rip;
    const DWORD64 sp = c.Rsp;
    DWORD64 imageBase = 0;
    if (RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(c.Rip, &imageBase, nullptr)) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, c.Rip, entry, &c, &handlerData, &establisher,
                       nullptr);
    } else {
      c.Rip = *reinterpret_cast<const DWORD64*>(c.Rsp);
      c.Rsp += 8;
    }
    if (c.Rsp <= sp) break;  // a stack must unwind upward; anything else would loop
  }
  return true;
}
#endif

}  // namespace

void PrepareCrashQueries() {
  kernelModuleInformation = KernelEntry<GetModuleInformationFn>("K32GetModuleInformation");
}

void LogRegistersFromContext(const CONTEXT& c, LogRegisters* r) {
#if defined(__x86_64__)
  const DWORD64 gp[kRegisterCount] = {c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rsi, c.Rdi, c.Rbp, c.Rsp,
                                      c.R8,  c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15};
  for (int32_t i = 0; i < kRegisterCount; ++i) r->gp[i] = gp[i];
  r->ip = c.Rip;
#else
  *r = LogRegisters{};
  const DWORD gp[] = {c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Ebp, c.Esp};
  for (int32_t i = 0; i < 8; ++i) r->gp[i] = gp[i];
  r->ip = c.Eip;
#endif
}

bool ProbedMemoryReader::Read(uint64_t address, void* out, size_t length) const {
  if (address > UINTPTR_MAX || length > UINTPTR_MAX - address) return false;
  const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
  if (IsBadReadPtr(p, length)) return false;
  std::memcpy(out, p, length);
  return true;
}

bool LoadedModuleResolver::Resolve(uint64_t address, ModuleSpan* module) const {
  // GetModuleHandleExA takes a null address for a null name, which stands for the executable:
  // address 0 lies in no module.
  if (address == 0 || address > UINTPTR_MAX) return false;
  HMODULE handle = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(address)), &handle)) {
    return false;
  }
  // Windows 5.1 leaves a name that fills the buffer unterminated: the last byte stays zero.
  std::memset(fileName_, 0, sizeof fileName_);
  if (GetModuleFileNameA(handle, fileName_, sizeof fileName_ - 1) == 0) return false;
  MODULEINFO info{};
  if (kernelModuleInformation != nullptr) {
    kernelModuleInformation(GetCurrentProcess(), handle, &info, sizeof info);
  } else {
    GetModuleInformation(GetCurrentProcess(), handle, &info, sizeof info);
  }
  *module = {Address(info.lpBaseOfDll), fileName_};
  return true;
}

int32_t CaptureOwnFrames(uint64_t* frames, int32_t capacity) {
  void* captured[kMaxCapturedFrames] = {};
  const DWORD wanted =
      static_cast<DWORD>(capacity < kMaxCapturedFrames ? capacity : kMaxCapturedFrames);
  const USHORT n = RtlCaptureStackBackTrace(0, wanted, captured, nullptr);
  for (USHORT i = 0; i < n; ++i) frames[i] = Address(captured[i]);
  return n;
}

int32_t WalkContextFrames(const CONTEXT& context, const MemoryReader& memory, uint64_t* frames,
                          int32_t capacity) {
#if defined(__x86_64__)
  (void)memory;            // the unwinder reads the stack itself, inside the guard
  static UnwindWalk walk;  // a CONTEXT is large; the crash path runs once at a time
  walk.context = context;
  walk.frames = frames;
  walk.capacity = capacity;
  walk.count = 0;
  GuardedCall(Unwind, &walk);
  return walk.count;
#else
  return WalkFramePointerChain(context.Eip, context.Ebp, memory, kLayout32, frames, capacity);
#endif
}

}  // namespace qvex::crash
