// The test tool's POSIX commands:
//   show FOLDER NAME...   ShowFolderItems; prints "shown=0|1"
//   ask CAPTION TEXT      AskOnTerminal; prints "answer=N"
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "qvex/crash/folder_open_posix.h"
#include "qvex/crash/terminal_question_posix.h"
#include "upload_tool.h"

namespace qvex::crash::tool {

void Prepare() {
  // The trace log goes to the system log; LOG_PERROR copies each line to standard error, where
  // the test reads it.
  openlog("upload_tool", LOG_PERROR, LOG_USER);
}

int RunPlatformCommand(int argc, char** argv) {
  if (std::strcmp(argv[1], "show") == 0 && argc >= 3) {
    std::printf("shown=%d\n", ShowFolderItems(argv[2], argv + 3, argc - 3) ? 1 : 0);
    return 0;
  }
  if (std::strcmp(argv[1], "ask") == 0 && argc == 4) {
    std::printf("answer=%d\n", AskOnTerminal(argv[2], argv[3]));
    return 0;
  }
  return -1;
}

}  // namespace qvex::crash::tool
