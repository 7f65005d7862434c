# Third-party libraries, all from Debian packages (see scripts/setup.sh).

if(WIN32)
  # The Windows builds take OpenSSL and GoogleTest from the dependency cache that
  # scripts/setup_windows.sh fills; the toolchain file names the cache (SUMRIX_OPENSSL_PREFIX).
  if(NOT OPENSSL_ROOT_DIR)
    if(NOT EXISTS "${SUMRIX_OPENSSL_PREFIX}/lib/libcrypto.a")
      message(FATAL_ERROR "No libcrypto for ${SUMRIX_MINGW_TRIPLE} in ${SUMRIX_OPENSSL_PREFIX}: "
                          "run scripts/setup_windows.sh (or set SUMRIX_DEPS_CACHE)")
    endif()
    set(OPENSSL_ROOT_DIR "${SUMRIX_OPENSSL_PREFIX}")
  endif()

  # xxhash.h (libxxhash-dev) is portable C and serves the cross build as it is. It is copied
  # alone into the build tree: putting the host's /usr/include on the mingw include path would
  # let glibc's headers shadow the mingw ones.
  if(NOT XXHASH_INCLUDE_DIR)
    find_file(SUMRIX_HOST_XXHASH_H xxhash.h PATHS /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(COPY "${SUMRIX_HOST_XXHASH_H}" DESTINATION "${CMAKE_BINARY_DIR}/host-include")
    set(XXHASH_INCLUDE_DIR "${CMAKE_BINARY_DIR}/host-include" CACHE PATH "Directory of xxhash.h")
  endif()


  # GCC on Windows cannot align the stack beyond 16 bytes (GCC bug 54412), yet spills 32- and
  # 64-byte vectors with aligned moves, which fault. The assembler turns every aligned vector
  # move into its unaligned form, which costs nothing on aligned data.
  add_compile_options(-Wa,-muse-unaligned-vector-move)

  # The Win32 headers: wide (W) names by default, and no min/max macros over std::min/std::max.
  add_compile_definitions(UNICODE _UNICODE NOMINMAX)
endif()

# The compiler's runtime, chosen here for every program of every build. On Windows every program,
# the unit tests included, carries its own C and C++ runtime and winpthread, so it runs (also under
# Wine) with nothing but system DLLs. On Linux the program alone links libstdc++ and libgcc in
# (SUMRIX_PROGRAM_LINK_OPTIONS, which src/app applies): the dynamic loader would otherwise spend
# more of a short run's start-up mapping and relocating libstdc++ than the run itself takes. The
# sanitizer build keeps them shared, where its allocation functions are the sanitizer's to take.
if(WIN32)
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(SUMRIX_PROGRAM_LINK_OPTIONS "")
elseif(NOT SUMRIX_SANITIZE)
  set(SUMRIX_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()

# zlib serves the crash path alone. The Windows programs link it in statically, so that they
# need no DLL beside them. The Linux program links the system's shared library, as a Debian
# package must (a copy compiled in is one more to patch on every zlib fix): it is linked, not
# opened at its first use, so the loader maps it at start and the signal handler finds it there.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
else()
  set(ZLIB_USE_STATIC_LIBS OFF)
endif()
# A build directory configured the other way has the other library in its cache: look again.
if(ZLIB_LIBRARY_RELEASE)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.a$")
    set(_sumrix_zlib_cached_static ON)
  else()
    set(_sumrix_zlib_cached_static OFF)
  endif()
  if(NOT _sumrix_zlib_cached_static STREQUAL ZLIB_USE_STATIC_LIBS)
    unset(ZLIB_LIBRARY_RELEASE CACHE)
  endif()
endif()

# OpenSSL libcrypto: the system's on Linux; a cross build names its own through OPENSSL_ROOT_DIR.
# The Windows builds link it in statically. The Linux build loads the shared library at the
# first use of an OpenSSL digest (ON links it in statically there too, to compare start-ups).
if(WIN32)
  set(SUMRIX_LINK_CRYPTO ON)
else()
  option(SUMRIX_LINK_CRYPTO "Link libcrypto in statically instead of loading it at its first use" OFF)
endif()
set(OPENSSL_USE_STATIC_LIBS ${SUMRIX_LINK_CRYPTO})
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

# xxHash is used as a header only: it is compiled once per instruction-set variant.
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBURING REQUIRED liburing)
  # liburing is linked in statically: the loader has one shared library less to map and
  # relocate at every start.
  find_library(SUMRIX_LIBURING_STATIC NAMES liburing.a HINTS ${LIBURING_LIBRARY_DIRS} REQUIRED)
  add_library(sumrix_liburing INTERFACE)
  target_include_directories(sumrix_liburing SYSTEM INTERFACE ${LIBURING_INCLUDE_DIRS})
  target_link_libraries(sumrix_liburing INTERFACE ${SUMRIX_LIBURING_STATIC})
  find_package(Threads REQUIRED)
endif()
