// Import slots for kernel32 functions that parts of the static runtime call but Windows 5.1
// lacks. The loader refuses to start a program that imports a function its system does not
// export, so these slots are defined here, ahead of the import libraries, and the linker takes
// them instead: each holds a function of the program that calls the system's where there is one
// and stands in for it where there is not. Linked as an object into every program of the Windows
// builds (an archive member would never be pulled in: nothing names these symbols but the
// runtime's own objects, which come later on the link line).
#include <windows.h>

#include "qvex/tick.h"

// The symbol of the import slot of `name`: "__imp_" and the name as the linker spells it, which
// on 32-bit x86 carries the underscore and the stdcall size of the arguments.
#if defined(__i386__)
#define QVEX_IMPORT_SLOT(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#else
#define QVEX_IMPORT_SLOT(name, argumentBytes) "__imp_" #name
#endif

namespace {

// The static threads runtime measures its timed waits with GetTickCount64 (Windows 6.0 on).
ULONGLONG WINAPI TickCount64() {
  return qvex::TGetTick64();
}

}  // namespace

extern "C" ULONGLONG(WINAPI* const qvexImportedGetTickCount64)() __asm__(
    QVEX_IMPORT_SLOT(GetTickCount64, 0)) = TickCount64;
