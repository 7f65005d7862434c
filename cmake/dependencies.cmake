# Third-party libraries, all from Debian packages (see scripts/setup.sh).

# OpenSSL libcrypto: the system's on Linux; a cross build names its own through OPENSSL_ROOT_DIR.
set(OPENSSL_USE_STATIC_LIBS ${WIN32})
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

# xxHash is used as a header only: it is compiled once per instruction-set variant.
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBURING REQUIRED IMPORTED_TARGET liburing)
  find_package(Threads REQUIRED)
endif()
