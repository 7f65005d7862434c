# Cross build for Windows i686 with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(SUMRIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# No emulator: Wine runs 32-bit programs only where the kernel can run 32-bit code, which this
# build's machines cannot, so the i686 build is compiled and linked but never started.
