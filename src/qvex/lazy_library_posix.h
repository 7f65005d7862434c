// A shared library bound at its first use, the POSIX counterpart of delay loading.
//
// Nothing is loaded until the first Symbol call; the library then stays loaded until the process
// ends. A failed load leaves nothing behind, so the next call tries again. Any thread may call.
#pragma once

#include <atomic>
#include <mutex>

namespace qvex {

class LazyLibrary {
 public:
  // `soname` is looked up by the dynamic loader's usual search ("libcurl.so.4"). Constant
  // initialised, so a LazyLibrary can be a global of any file.
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name` in the library, loading it first if needed; null when the library
  // cannot be loaded or lacks the symbol.
  void* Symbol(const char* name);

  // Symbol(name) as a function pointer of the slot's type, stored in `*slot`; true when found.
  template <class F>
  bool Bind(const char* name, F* slot) {
    *slot = reinterpret_cast<F>(Symbol(name));
    return *slot != nullptr;
  }

  // True once the library has been loaded.
  bool IsLoaded() const { return handle_.load(std::memory_order_acquire) != nullptr; }

 private:
  void* Handle();

  const char* soname_;
  std::atomic<void*> handle_{nullptr};
  std::mutex loadLock_;
};

}  // namespace qvex
