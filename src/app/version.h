// Build constants.
#pragma once

#define SUMRIX_VERSION "5.7.14"
#define SUMRIX_BUILD_SUFFIX ""
