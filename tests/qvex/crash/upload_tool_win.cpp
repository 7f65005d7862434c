// The test tool's Windows command:
//   open FOLDER NAME...   OpenFolderAndSelect with the shell's own call; prints "opened=0|1"
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "qvex/crash/folder_open_win.h"
#include "qvex/text/utf.h"
#include "upload_tool.h"

namespace qvex::crash::tool {

void Prepare() {}

int RunPlatformCommand(int argc, char** argv) {
  if (std::strcmp(argv[1], "open") != 0 || argc < 3) return -1;
  CoInitialize(nullptr);
  std::vector<wchar_t*> texts;
  for (int i = 2; i < argc; ++i) texts.push_back(Utf8ToUtf16Dup<wchar_t>(argv[i]));
  const bool opened = OpenFolderAndSelect(texts[0], texts.data() + 1, argc - 3);
  std::printf("opened=%d\n", opened ? 1 : 0);
  for (wchar_t* text : texts) delete[] text;
  return 0;
}

}  // namespace qvex::crash::tool
