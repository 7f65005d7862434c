// Windows process entry: the wide command line, split as the shell splits it, to SumrixMain.
// windows.h stands alone and first: shellapi.h needs its types.
#include <windows.h>

#include <shellapi.h>

#include "app/startup.h"
#include "app/sumrix_main.h"

int wmain(int argc, wchar_t** argv) {
  // The start-up steps come before the command line is split: CommandLineToArgvW lives in a
  // delay-loaded library, which must only be looked for once the search is hardened.
  sumrix::app::RunStartup();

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
