// Build constants and the version records that the informational texts are made from.
#pragma once

#include <cstdint>

#include "app/version_number.h"  // SUMRIX_VERSION, generated from the project's version

#define SUMRIX_BUILD_SUFFIX ""

namespace sumrix::app {

// The what-string records, "@(#)" + copyright notice + TAB + "version.cpp ver" + version: one
// for the version banner, one for the build report. They differ only in their span of years.
extern const char kBannerVersionRecord[];
extern const char kReportVersionRecord[];

// The notices of the libraries linked in, three lines joined by CR LF, no line end after the
// last. Its size with the terminator stays within kInfoCacheBytes.
extern const char kLibrariesBlock[];

// The bytes of each cached notice and of the libraries copy, terminator included.
inline constexpr int32_t kInfoCacheBytes = 128;

// The compiler that built the program as one decimal number laid out as major (2 or more digits),
// minor (2) and patch (5): GCC 12.2.0 is 120200000.
extern const int32_t kToolchainNumber;

// The build date, "YYYY/MM/DD HH:MM:SS" in UTC: the time of the commit the program was built
// from (build_stamp.cmake), so that two builds of one commit say the same. Static text, never
// freed.
const char* GetBuildDate();

}  // namespace sumrix::app
