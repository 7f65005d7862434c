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

// Windows: runs this probe again with argv[first..argc) in a child whose temporary-files folder
// (TMP and TEMP) is `folder`, and prints the child's exit code as "probe exit=XXXXXXXX" on
// standard output. Under Wine a program started from Linux takes TMP and TEMP from its registry,
// and its exit status keeps only the low byte of an exception code; a Windows parent passes its
// environment on and sees the whole code. POSIX has TMPDIR and the signal for these: returns 2.
int RunInTempFolder(const char* folder, int first, int argc, char** argv);

// Writes `text` to standard output as its bytes, whatever text mode the entry's start-up set on
// the runtime's stream (UTF-16 on Windows, where a narrow printf would write nothing).
void WriteOut(const char* text);

// The test seam of the dump writer: the first `count` attempts fail (every one when negative).
// False where the build has no such seam (POSIX: the probe of the minidump writer tests it).
bool FailDumpAttempts(int count);

// Linux: starts a thread that waits in the kernel (pause) with kParkedR12 and kParkedR13 in
// r12 and r13, in WaitWithMarkedRegisters, and returns once it waits there. Elsewhere (Windows,
// whose dump has every thread's registers from the system) it does nothing.
inline constexpr unsigned long long kParkedR12 = 0x5157A7ED12345678;
inline constexpr unsigned long long kParkedR13 = 0x0DDBA11CAFEF00D5;
void ParkMarkedThread();

// Windows: the crash path's folder view is printed as "folder view: <folder>|<item>|...", each
// item the path of a selected file or empty, instead of opening a window (Wine's shell keeps one
// running for good). POSIX shows the folder through the test's own desktop stand-ins: nothing to
// do.
void RecordFolderViews();

}  // namespace crash_probe
