// A small owned text, narrow (OwnedStr) or wide (OwnedWStr), that remembers its length once
// counted.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qvex/native_text.h"

namespace qvex {

template <class C>
class OwnedText;

template <class C>
void Assign(OwnedText<C>& s, std::type_identity_t<const C*> text);
template <class C>
const C* TextOrEmpty(const OwnedText<C>& s);
template <class C>
int32_t Length(OwnedText<C>& s);

// Holds a copy allocated with new[], or nothing; the length is -1 until counted. Not copyable:
// one owner per text. Constant-initialised, so process-wide instances exist before any
// constructor runs.
template <class C>
class OwnedText {
 public:
  constexpr OwnedText() = default;
  ~OwnedText() {
    delete[] text_;
    text_ = nullptr;
    length_ = -1;
  }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

 private:
  friend void Assign<C>(OwnedText<C>& s, std::type_identity_t<const C*> text);
  friend const C* TextOrEmpty<C>(const OwnedText<C>& s);
  friend int32_t Length<C>(OwnedText<C>& s);

  C* text_ = nullptr;
  int32_t length_ = -1;
};

using OwnedStr = OwnedText<char>;
using OwnedWStr = OwnedText<wchar_t>;

// Holds a copy of `text`, or nothing for null, and forgets the counted length. Assigning the held
// text keeps it. For types wider than a byte a trailing high surrogate is not copied.
template <class C>
void Assign(OwnedText<C>& s, std::type_identity_t<const C*> text) {
  s.length_ = -1;
  if (text == s.text_) return;
  C* copy = nullptr;
  if (text != nullptr) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    if constexpr (sizeof(C) > 1) {
      const auto last = n > 0 ? static_cast<uint32_t>(text[n - 1]) : 0u;
      if (last >= 0xD800 && last <= 0xDBFF) --n;
    }
    copy = new C[n + 1];
    memcpy(copy, text, n * sizeof(C));
    copy[n] = 0;
  }
  // Released only after copying: `text` may point into the held text.
  delete[] s.text_;
  s.text_ = copy;
}

// The held text, or an empty text (never null) when none is held.
template <class C>
const C* TextOrEmpty(const OwnedText<C>& s) {
  static constexpr C kEmpty[1] = {};
  return s.text_ != nullptr ? s.text_ : kEmpty;
}

// The held text's length in characters, counted once after each change; 0 when none is held.
template <class C>
int32_t Length(OwnedText<C>& s) {
  if (s.text_ == nullptr) return 0;
  if (s.length_ == -1) {
    size_t n = 0;
    while (s.text_[n] != 0) ++n;
    s.length_ = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  }
  return s.length_;
}

}  // namespace qvex
