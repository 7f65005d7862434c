// Windows process entry: the wide command line, split as the shell splits it, to SumrixMain.
// windows.h stands alone and first: shellapi.h needs its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "app/sumrix_main.h"

int wmain(int argc, wchar_t** argv) {
  // The current directory is no place to load libraries from.
  SetDllDirectoryW(L"");

  // Usage, banner and build report go to standard error as UTF-16; results never go through the
  // runtime's streams (they are written to the output handle directly), so both streams can be
  // in wide text mode. Narrow output to a stream in this mode is refused by the runtime.
  _setmode(_fileno(stdout), _O_U16TEXT);
  _setmode(_fileno(stderr), _O_U16TEXT);

  // CommandLineToArgvW rather than the runtime's own split: the two differ in how they read
  // quotes and backslashes, and the runtime may expand wildcards, which the walk must see as
  // they were typed. Should it fail, the runtime's split is still better than none.
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  const int rc =
      split ? sumrix::app::SumrixMain(count, split) : sumrix::app::SumrixMain(argc, argv);
  if (split) LocalFree(split);
  return rc;
}
