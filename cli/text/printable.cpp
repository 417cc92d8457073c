// Control characters written as escapes for printing.
#include "text/printable.h"

#include <cstdio>
#include <string>

namespace cli {

namespace {
// The length of the valid UTF-8 sequence at text[i], or 0 (overlongs,
// encoded surrogates, values past U+10FFFF, truncated sequences).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return length;
}

// The code point of a valid sequence of that length at text[i].
unsigned CodePoint(const std::string& text, size_t i, size_t length) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (length == 1) return at(0);
  unsigned code = at(0) & (0xFFu >> (length + 1));
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (at(k) & 0x3Fu);
  return code;
}

// Characters that reorder or break what a terminal shows, though they are no
// controls to it: the bidirectional embeddings, overrides and isolates, the
// marks, and the line and paragraph separators. A name "exe.\u202Etxt"
// would show as "exe.txt" read backwards.
bool Reorders(unsigned code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}
}  // namespace

std::string Printable(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&out](unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", code);
    out += buffer;
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(next);  // U+0080 to U+009F: two bytes in UTF-8
      ++i;
    } else if (const size_t length = Utf8Length(utf8, i)) {
      if (const unsigned code = CodePoint(utf8, i, length); Reorders(code)) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", code);
        out += buffer;
      } else {
        out.append(utf8, i, length);
      }
      i += length - 1;
    } else {
      // Not UTF-8 (a file name's raw byte): the terminal would garble it.
      escape(byte);
    }
  }
  return out;
}

std::string PrintableLines(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t start = 0; start <= utf8.size();) {
    const size_t end = utf8.find('\n', start);
    out +=
        Printable(utf8.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string PrintableCut(const std::string& utf8, size_t most) {
  if (utf8.size() <= most) return Printable(utf8);
  size_t end = most;
  // Back to where a character starts: a continuation byte is 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return Printable(utf8.substr(0, end)) + "... (" + std::to_string(utf8.size() - end) +
         " bytes more)";
}

}  // namespace cli
