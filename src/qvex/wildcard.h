// Matching a name against a search pattern's last component.
#pragma once

#include "qvex/native_text.h"

namespace qvex {

// True when `pattern` holds a wildcard character ("*" or "?").
bool HasWildcards(const NChar* pattern);

// Matches `name` against `pattern`: "*" stands for any run of characters (also none), "?" for
// exactly one character, every other character for itself (case-sensitive). In narrow text a
// character is one UTF-8 sequence, or one byte where the bytes are not valid UTF-8.
bool MatchWildcard(const NChar* pattern, const NChar* name);

}  // namespace qvex
