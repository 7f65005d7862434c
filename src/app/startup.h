// The entry's start-up sequence, run before the command line is looked at.
#pragma once

namespace sumrix::app {

// In this order: library loading hardened, the one-time process initialisation, the crash
// handler installed, the standard streams in the platform's text mode. Runs once; later calls
// return at once, so a platform entry that must harden before it splits the command line can call
// it first.
void RunStartup();

}  // namespace sumrix::app
