// The crash report's test tool: runs one piece of the upload for a test script and prints what
// came of it. Its platform part adds the commands only that platform has.
#pragma once

namespace qvex::crash::tool {

// Readies the platform for a run (POSIX: trace lines also to standard error).
void Prepare();

// Runs a platform command; -1 when `argv[1]` names none.
int RunPlatformCommand(int argc, char** argv);

}  // namespace qvex::crash::tool
