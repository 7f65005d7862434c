// Lines that hold a name with control characters: one line per name, whatever the name holds.
//
// A name may hold a line break or any other control character; printed as it is, it would end
// its line early and could make the rest look like a line of its own. Such a line is printed
// escaped instead: a backslash first as its mark, then the line with "\" written as "\\", LF as
// "\n", CR as "\r", TAB as "\t", and every other control character as "\xHH" for each byte of
// its UTF-8 form (lower-case hex). Nothing else changes: a line without control characters is
// printed as it is. None of those reads as escaped text: only Windows headers of "\\?\", "\\.\"
// and UNC paths start with a backslash, and their "\?", "\." or closing "\ :" is no escape.
#pragma once

#include <cstddef>
#include <string>

namespace qvex {

// True when `text` holds a control character: C0 (U+0000-U+001F), DEL, C1 (U+0080-U+009F),
// U+2028 or U+2029. Narrow text is read as UTF-8, where only well-formed sequences stand for C1
// and U+2028/U+2029 (a stray byte is no character); wide text is read by code units.
template <class C>
bool HasControlChar(const C* text, size_t length);

// The escaped form of the line `text` (without its line end): the mark, then the line with its
// backslashes doubled and its control characters written out, as the file comment says.
template <class C>
std::basic_string<C> EscapeLine(const C* text, size_t length);

}  // namespace qvex
