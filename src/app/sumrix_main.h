// The program from its command line to its exit code.
#pragma once

#include "qvex/native_text.h"

namespace sumrix::app {

// Runs the program with its arguments (argv[0] is the program) and returns the exit code:
// 0 when the operands were walked or an informational option was given, -1 for a bad command line.
int SumrixMain(int argc, const qvex::NChar* const* argv);

}  // namespace sumrix::app
