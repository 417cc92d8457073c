#include "text/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "xsisim/control.h"

namespace cli {

std::string Hex(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string Text(const XSI::CString& text) {
  // Up to the first NUL, as the host's text reads; ASCII, the usual name, is
  // its own UTF-8 and is narrowed on the way, into a buffer on the stack for
  // a short one, so that the string is made once at its size.
  const wchar_t* wide = text.GetWideString();
  const size_t length = text.Length();
  using Unit = std::make_unsigned_t<wchar_t>;
  char buffer[64];
  std::string longer;
  char* to = buffer;
  if (length > sizeof buffer) {
    longer.resize(length);
    to = longer.data();
  }
  size_t n = 0;
  // One test a character: NUL wraps round to the largest value.
  for (; n < length && static_cast<Unit>(static_cast<Unit>(wide[n]) - 1) < 0x7F; ++n)
    to[n] = static_cast<char>(wide[n]);
  if (n < length && wide[n] != L'\0') return xsisim::Utf8(wide);
  if (to == buffer) return std::string(buffer, n);
  longer.resize(n);
  return longer;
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

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SystemError(int code) {
  if (code == ENOSPC) return "no space left";
  if (code == 0) return "an unknown error";
  return std::strerror(code);
}

std::string XmlEscaped(const std::string& text, XmlControls controls) {
  const bool shown = controls == XmlControls::Shown;
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += shown ? "\n" : "&#10;";
        break;
      default:
        // XML 1.0 allows no other control characters than tab, line feed
        // and carriage return, escaped or not.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && !(shown && c == '\r')) {
          if (shown) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
            out += code;
          } else {
            out += '?';
          }
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace cli
