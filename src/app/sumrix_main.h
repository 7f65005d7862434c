// The program from its command line to its exit code.
#pragma once

#include "qvex/native_text.h"

namespace sumrix::app {

// Runs the program with its arguments (argv[0] is the program) and returns the exit code: 0 when
// every file the operands name was hashed or an informational option was given, 1 when a file or
// an operand failed or standard output could not be written, -1 for a bad command line or a run
// that could not be set up. The entry runs the start-up steps (startup.h) first; unit tests call
// it without them, so that no crash handler is installed in the test process.
int SumrixMain(int argc, const qvex::NChar* const* argv);

}  // namespace sumrix::app
