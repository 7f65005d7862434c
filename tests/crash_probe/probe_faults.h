// The crash probe's faults that each system raises its own way.
#pragma once

namespace crash_probe {

// Reads an address that was mapped a moment ago and is no longer.
void ReadUnmapped();

// Raises `code`: the signal of that number on POSIX (raise), the exception code on Windows
// (RaiseException).
void RaiseChosen(unsigned long code);

// Hands the runtime library an invalid parameter: on Linux a buffer overflow that the
// _FORTIFY_SOURCE checks catch and end in abort(); on Windows a call the runtime's parameter
// validation refuses. `text` is longer than the buffer it is copied into.
void PassInvalidParameter(const char* text);

}  // namespace crash_probe
