// Loading of system libraries on Windows: by full path from the system directory, traced when it
// fails, and never from the current directory or the executable's folder.
//
// Windows only: POSIX binds its few optional libraries with LazyLibrary (lazy_library_posix.h). No
// handle returned here is ever freed. Nothing throws; failure is a null or false result. The
// thread locale lives here too, since every load must put it back.
#pragma once

#include <windows.h>

namespace qvex {

// LoadLibraryW of `path` (a full path or a file name). A failure is traced with its error code;
// either way the thread locale recorded by TInitProcess, if any, is put back, since a library's
// start-up may change it.
HMODULE TLoadLibraryW(const wchar_t* path);

// TLoadLibraryW of `name` in the system directory; null without a trace when the system
// directory is unknown or the joined path would not fit in MAX_PATH.
HMODULE TLoadSystemLibraryW(const wchar_t* name);

// Loads the libraries that system components load by bare name (iertutil, cryptbase, urlmon,
// cscapi, SspiCli) from the system directory, for Windows versions whose default library search
// cannot be limited to it. A failure does not stop the others.
void TPreloadSystemLibraries();

// Limits the default search of every later load by bare name to the system directory; false
// when this Windows lacks SetDefaultDllDirectories or it fails.
bool TSetDefaultDllDirectories();

// Loads `name` from the system directory unless this operation loaded it before (names compare
// upper-cased). True when the library is loaded now or was before; a failure is remembered
// nowhere, so the next call tries again. Any thread may call.
bool TLoadSystemLibraryOnce(const wchar_t* name);

// TLoadSystemLibraryOnce with the loader given: `load` receives the upper-cased name. The same
// set serves both; tests pass a loader that counts.
bool TLoadSystemLibraryOnceWith(const wchar_t* name, HMODULE (*load)(const wchar_t* name));

// The system directory (at most MAX_PATH - 1 characters), empty when it cannot be had. Owned
// here; never freed.
const wchar_t* TGetSystemDirW();

// Records the user's default locale and applies it to the calling thread.
void TInitThreadLocale();

// Applies the recorded locale (and its language as the UI language, where Windows can) to the
// calling thread.
void TApplyThreadLocale();

// The locale TInitThreadLocale recorded; 0 before.
LCID TRecordedLocale();

}  // namespace qvex
