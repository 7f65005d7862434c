// Reading this process's own state from the crash path: its memory, which must never fault the
// reader, and the files of /proc/self, among them the memory map.
//
// Crash context throughout: raw system calls and the caller's buffers only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvex/crash/minidump/minidump_linux.h"

namespace qvex::crash {

// Crash context. Copies up to `size` bytes of this process's memory at `address` into `out`
// without ever faulting: process_vm_readv on the own process, or, where that is refused, a write
// of the bytes into the reserve's probe pipe. Returns the bytes copied, which stop at the first
// unreadable one.
size_t ReadOwnMemory(const MinidumpReserve& reserve, uint64_t address, void* out, size_t size);

// Crash context. Reads /proc/self/maps into `buffer` of `capacity` bytes, whole lines only,
// terminated; returns its length (0 when it cannot be read).
size_t ReadOwnMaps(char* buffer, size_t capacity);

// Opens `path` read-only (close-on-exec, with `flags` added), retried after a signal; -1 when
// it cannot be opened.
int OpenOwnFile(const char* path, int flags = 0);

// Up to `size` bytes of a file read from its start; 0 when it cannot be read.
size_t ReadOwnFile(const char* path, char* buf, size_t size);

}  // namespace qvex::crash
