// Entry points of kernel32 that older Windows versions lack, looked up by name.
#pragma once

#include <windows.h>

namespace qvex {

// The address of kernel32's export `name` as a function of type F, or null. kernel32 is mapped
// in every process, so nothing is loaded.
template <class F>
F KernelEntry(const char* name) {
  // Through void*: a FARPROC converts to another function type only with a warning.
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), name)));
}

}  // namespace qvex
