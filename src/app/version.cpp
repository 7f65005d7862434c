// The version records and the constants fixed when the program is built.
//
// The records start with "@(#)" so that what(1) and `strings | grep @(#)` find the version in
// the executable without running it.
#include "app/version.h"

#include <openssl/opensslv.h>
#include <xxhash.h>

#define SUMRIX_STR_(x) #x
#define SUMRIX_STR(x) SUMRIX_STR_(x)

// build_stamp.cmake passes the date; a build without it says so rather than guessing.
#ifndef SUMRIX_BUILD_DATE
#define SUMRIX_BUILD_DATE "0000/00/00 00:00:00"
#endif

namespace sumrix::app {

#define SUMRIX_BANNER_NOTICE "Copyright (C) 2024-2026 Sumrix developers"
#define SUMRIX_REPORT_NOTICE "Copyright (C) 2026 Sumrix developers"
#define SUMRIX_RECORD_TAIL "\tversion.cpp ver" SUMRIX_VERSION

const char kBannerVersionRecord[] = "@(#)" SUMRIX_BANNER_NOTICE SUMRIX_RECORD_TAIL;
const char kReportVersionRecord[] = "@(#)" SUMRIX_REPORT_NOTICE SUMRIX_RECORD_TAIL;
static_assert(sizeof(SUMRIX_BANNER_NOTICE) <= kInfoCacheBytes &&
                  sizeof(SUMRIX_REPORT_NOTICE) <= kInfoCacheBytes,
              "a notice outgrew its cache");

// The library versions come from the headers the program was compiled against, so the lines
// stay true when the libraries are updated (the Windows builds use their own OpenSSL). The
// years of the upstream notices are left out: with them the block would not fit its cache.
const char kLibrariesBlock[] =
    "  Using Library:\r\n"
    "   xxHash: Copyright (C) Yann Collet, v" SUMRIX_STR(XXH_VERSION_MAJOR) "." SUMRIX_STR(
        XXH_VERSION_MINOR) "." SUMRIX_STR(XXH_VERSION_RELEASE) "\r\n"
    "   OpenSSL: Copyright (C) The OpenSSL Project Authors, v" OPENSSL_VERSION_STR;
static_assert(sizeof(kLibrariesBlock) <= kInfoCacheBytes, "libraries block outgrew its cache");

#if defined(__clang__)
const int32_t kToolchainNumber =
    __clang_major__ * 10000000 + __clang_minor__ * 100000 + __clang_patchlevel__;
#elif defined(__GNUC__)
const int32_t kToolchainNumber =
    __GNUC__ * 10000000 + __GNUC_MINOR__ * 100000 + __GNUC_PATCHLEVEL__;
#elif defined(_MSC_FULL_VER)
const int32_t kToolchainNumber = _MSC_FULL_VER;
#else
const int32_t kToolchainNumber = 0;
#endif

const char* GetBuildDate() {
  return SUMRIX_BUILD_DATE;
}

}  // namespace sumrix::app
