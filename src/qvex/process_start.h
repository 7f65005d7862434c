// The process's start-up: hardening of library loading, the one-time initialisation, and the
// process-wide facts that are looked up once (Wine, the executable's path).
//
// None of these fails loudly: each does what the system allows and reports by its result. The
// texts returned are owned here, live until the process ends and must not be freed.
#pragma once

#include "qvex/native_text.h"

namespace qvex {

// Makes sure the standard streams' descriptors 0, 1 and 2 are taken, before anything else opens
// one: a closed one is filled with a descriptor that can be neither written nor hashed (POSIX:
// /dev/null for reading), so that no file, ring or pipe takes its number and a write to a closed
// standard output still fails. Windows handles are not numbered by stream: nothing to do there.
void ReserveStdStreams();

// The first steps of every run, before any library but the system's core is loaded: the
// current directory leaves the library search path, and the default search is limited to the
// system directory (or, where Windows cannot do that, the libraries that system components load
// by bare name are preloaded from there). POSIX has nothing to harden: the loader never
// searches the current directory on its own.
void THardenLibraryLoading();

// The one-time initialisation of the process (Windows: thread locale and UI language, COM, the
// common controls). A later call returns at once; a concurrent one waits for the first.
void TInitProcess();

// True once TInitProcess has finished.
bool TIsProcessInitialized();

// Switches the runtime's standard output and standard error streams to UTF-16 text mode on
// Windows. POSIX streams stay byte streams: the texts are written as UTF-8.
void UseWideStdStreams();

// True when the program runs under Wine; always false on POSIX.
bool TIsWine();

// The executable's full path; empty when it cannot be had.
const NChar* TGetExePathW();

// True when the program was started from the desktop shell with a console of its own (Windows
// only; a POSIX program always has the terminal or the redirection of whoever started it).
bool StartedFromDesktop();

// After a desktop start: attaches the console that the texts and the key prompt go to.
void SetupDesktopConsole();

// Waits for one key press without echo.
void WaitForAnyKey();

}  // namespace qvex
