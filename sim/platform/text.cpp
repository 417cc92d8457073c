#include "platform/text.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <type_traits>

namespace sim {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
// A byte that is not UTF-8, kept in the wide text: 0x80..0xFF become
// U+DC80..U+DCFF (an ASCII byte is always valid, so it never needs one).
constexpr char32_t kEscapeBase = 0xDC00;

bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// The wide text's code points, pairs joined where wchar_t is UTF-16; what no
// code point stands for (a lone surrogate, a value past U+10FFFF) is kept as
// it is for the caller to judge.
std::u32string CodePoints(const std::wstring& text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const char32_t low = static_cast<char32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out += 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

bool IsAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<std::make_unsigned_t<wchar_t>>(c) >= 0x80) return false;
  return true;
}

std::string Encode(const std::wstring& text, bool escapedBytes) {
  // Most names and messages are ASCII, which is its own UTF-8.
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  const std::u32string points = CodePoints(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : points) {
    if (escapedBytes && IsEscapedByte(c)) {
      out += static_cast<char>(c - kEscapeBase);
      continue;
    }
    const bool valid = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    utf8::unchecked::append(valid ? c : kReplacement, std::back_inserter(out));
  }
  return out;
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0:
// overlongs, encoded surrogates, values past U+10FFFF and truncated
// sequences are not UTF-8 (the ranges of the Unicode standard's table 3-7).
size_t ValidSequence(const std::string& text, size_t i, char32_t& code) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char byte = at(k);
    if (k == 1 ? (byte < low || byte > high) : (byte & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  return length;
}
}  // namespace

std::string ToUtf8(const std::wstring& text) { return Encode(text, false); }

std::string NameToSystem(const std::wstring& name) { return Encode(name, true); }

std::wstring FromUtf8(const std::string& text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::wstring(text.begin(), text.end());
  std::u32string points;
  points.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = ValidSequence(text, i, code);
    if (length == 0) {
      // One byte at a time: the next may start a valid sequence.
      points += kEscapeBase + static_cast<unsigned char>(text[i]);
      ++i;
    } else {
      points += code;
      i += length;
    }
  }
  std::wstring out;
  out.reserve(points.size());
  for (char32_t c : points) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const wchar_t x = a[i], y = b[i];
    if (x == y) continue;
    // Names and paths are mostly ASCII; the locale's towlower is for the rest.
    if (x < 0x80 && y < 0x80) {
      const wchar_t lx = (x >= L'A' && x <= L'Z') ? x + 32 : x;
      const wchar_t ly = (y >= L'A' && y <= L'Z') ? y + 32 : y;
      if (lx != ly) return false;
    } else if (std::towlower(static_cast<wint_t>(x)) != std::towlower(static_cast<wint_t>(y))) {
      return false;
    }
  }
  return true;
}

}  // namespace sim
