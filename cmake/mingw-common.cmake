# What both mingw-w64 cross builds share; the toolchain files set SUMRIX_MINGW_TRIPLE first.
#
# The -posix compilers are named directly: Debian also ships the win32 thread model under the
# plain names (chosen through alternatives), and that one has no std::thread or std::mutex.
# Libraries are searched only in the mingw sysroot and in the dependency cache that
# scripts/build_openssl_mingw.sh and scripts/build_gtest_mingw.sh fill, never in the host's /usr.
set(CMAKE_C_COMPILER ${SUMRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUMRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SUMRIX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SUMRIX_MINGW_TRIPLE}-gcc-ar-posix)
set(CMAKE_RANLIB ${SUMRIX_MINGW_TRIPLE}-gcc-ranlib-posix)

# The cache is outside the source tree, so it is found the same way from every checkout.
if(DEFINED ENV{SUMRIX_DEPS_CACHE} AND NOT "$ENV{SUMRIX_DEPS_CACHE}" STREQUAL "")
  set(SUMRIX_DEPS_CACHE "$ENV{SUMRIX_DEPS_CACHE}")
else()
  set(SUMRIX_DEPS_CACHE /var/cache/sumrix-deps)
endif()
set(SUMRIX_OPENSSL_PREFIX "${SUMRIX_DEPS_CACHE}/openssl/current-${SUMRIX_MINGW_TRIPLE}")
set(SUMRIX_GTEST_PREFIX "${SUMRIX_DEPS_CACHE}/googletest/current-${SUMRIX_MINGW_TRIPLE}")

set(CMAKE_FIND_ROOT_PATH
  /usr/${SUMRIX_MINGW_TRIPLE}
  "${SUMRIX_OPENSSL_PREFIX}"
  "${SUMRIX_GTEST_PREFIX}"
)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
