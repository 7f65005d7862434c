// What every POSIX body of crash_platform.h shares.
#include "qvex/crash/handler/crash_platform.h"

namespace qvex::crash {

// The executable is small here (its libraries are shared), so its facts cost installation little
// and are ready before any crash, for a signal handler that can only read them.
bool DeferExecutableFacts() {
  return false;
}

}  // namespace qvex::crash
