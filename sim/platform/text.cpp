#include "platform/text.h"

#include <utf8cpp/utf8.h>

#include <cwctype>
#include <iterator>

namespace sim {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// The wide text's code points, pairs joined where wchar_t is UTF-16.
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
    const bool valid = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    out += valid ? c : kReplacement;
  }
  return out;
}
}  // namespace

std::string ToUtf8(const std::wstring& text) {
  const std::u32string points = CodePoints(text);
  std::string out;
  out.reserve(text.size());
  utf8::utf32to8(points.begin(), points.end(), std::back_inserter(out));
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), kReplacement);
  std::wstring out;
  out.reserve(valid.size());
  if constexpr (sizeof(wchar_t) == 2)
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  else
    utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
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
