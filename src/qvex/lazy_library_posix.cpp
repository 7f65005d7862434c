// POSIX body of lazy_library_posix.h: dlopen at first use.
#include "qvex/lazy_library_posix.h"

#include <dlfcn.h>

namespace qvex {

void* LazyLibrary::Handle() {
  void* handle = handle_.load(std::memory_order_acquire);
  if (handle != nullptr) return handle;
  std::lock_guard<std::mutex> lock(loadLock_);
  handle = handle_.load(std::memory_order_relaxed);
  if (handle == nullptr) {
    // RTLD_LOCAL: the library's symbols serve only the lookups made here.
    handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) handle_.store(handle, std::memory_order_release);
  }
  return handle;
}

void* LazyLibrary::Symbol(const char* name) {
  void* handle = Handle();
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

}  // namespace qvex
