// Control characters written as escapes for printing.
#include "printable.h"

#include <cstdio>

#include "xsi.h"

// Goes byte by byte; bytes from 0x80 up are copied unchanged, so other UTF-8 text stays readable,
// except for the C2 pairs handled below.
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
    // After the last byte this is 0, which is outside 0x80 to 0x9F, so a C2 at the very end is
    // copied as it is.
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
      // Skips the second byte, which the escape already covers.
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// Escapes each line by itself and keeps the line feeds between them: "a\tb", a line feed and "c"
// give "a\\tb", a line feed and "c".
std::string PrintableLines(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t start = 0; start <= utf8.size();) {
    const size_t end = utf8.find('\n', start);
    out += Printable(utf8.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

const char* SeverityName(int severity) {
  switch (severity) {
    case XSI::siFatalMsg:
      return "FATAL";
    case XSI::siErrorMsg:
      return "ERROR";
    case XSI::siWarningMsg:
      return "WARNING";
    case XSI::siInfoMsg:
      return "INFO";
    case XSI::siVerboseMsg:
      return "VERBOSE";
    case XSI::siCommentMsg:
      return "COMMENT";
    default:
      return "LOG";
  }
}
