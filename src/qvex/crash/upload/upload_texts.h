// Process-wide texts of the crash report's HTTP client.
#pragma once

#include "qvex/text/owned_str.h"

namespace qvex {

// The user agent of the report upload, and one extra request header that is sent when not empty.
// Empty until set at start-up; only read afterwards.
extern OwnedStr userAgentText;
extern OwnedStr extraHeaderText;

}  // namespace qvex
