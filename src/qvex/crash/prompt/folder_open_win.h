// Opening the crash folder in the shell with the crash files selected, and asking the crash
// question in a message box. Windows only; shell32, ole32 and user32 are bound at their first
// call. Crash context: the faulting thread runs these after the crash files are closed.
#pragma once

#include <windows.h>
// After windows.h, which shlobj.h needs.
#include <shlobj.h>

namespace qvex::crash {

// The shell call that opens a folder and selects items in it.
using OpenFolderFn = HRESULT(WINAPI*)(PCIDLIST_ABSOLUTE folder, UINT count,
                                      PCUITEMID_CHILD_ARRAY items, DWORD flags);

// Opens `folder` in the shell with those of the `count` `names` selected whose joined path fits
// in MAX_PATH and names an existing item. True when the shell accepted the request (E_INVALIDARG,
// which some shells give for an item they cannot select, counts as accepted).
bool OpenFolderAndSelect(const wchar_t* folder, const wchar_t* const* names, int count);

// OpenFolderAndSelect with the shell call given: tests pass one that records its items.
bool OpenFolderAndSelectWith(OpenFolderFn open, const wchar_t* folder, const wchar_t* const* names,
                             int count);

namespace testing {
// The shell call that OpenFolderAndSelect makes from now on (null: the shell's own). Wine's shell
// keeps a file window of its own running for good after each call, so the crash probe records the
// call instead. Test programs only: the program never calls it.
void SetOpenFolderCall(OpenFolderFn open);
}  // namespace testing

// The message box of the crash question.
using MessageBoxFn = int(WINAPI*)(HWND owner, const wchar_t* text, const wchar_t* caption,
                                  UINT type);

// Shows `text` under `caption` with Yes and No in a message box on a thread of its own, waits
// for it without time limit and returns the answer (IDYES is 6); 0 when the thread cannot run.
int RunMessageBoxOnThread(const wchar_t* text, const wchar_t* caption);

// RunMessageBoxOnThread with the box given: tests pass one that answers at once.
int RunMessageBoxOnThreadWith(MessageBoxFn box, const wchar_t* text, const wchar_t* caption);

}  // namespace qvex::crash
