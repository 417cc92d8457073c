// Small conversions every part of xsisim shares.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "xsi.h"

namespace cli {

// A status code as xsisim prints it: "0x80004005".
std::string Hex(std::uint32_t code);
// The text without the blanks (spaces and tabs) around it.
std::string Trim(const std::string& text);
// A host string as UTF-8.
std::string Text(const XSI::CString& text);
// A message's severity as xsisim names it ("ERROR", "WARNING", "INFO"...).
const char* SeverityName(int severity);
// Why a system call failed, from its errno, as a message puts it after a
// colon: a full disk as "no space left", the rest in the system's words.
std::string SystemError(int code);
// A file's name without its folders (either slash).
std::string BaseName(const std::string& path);
// Text for XML or HTML, in an attribute or between tags: its markup
// characters as entities, a line break as "&#10;" (kept in an attribute),
// and the control characters XML 1.0 refuses, escaped or not, as "?".
// Shown: a program's output between tags, which keeps its line breaks and
// shows those control characters as "\x1B".
enum class XmlControls { Replaced, Shown };
std::string XmlEscaped(const std::string& text, XmlControls controls = XmlControls::Replaced);
// A JSON value on one line; a byte that is not UTF-8 (a name's) is
// replaced, so that it cannot stop the line.
std::string JsonLine(const nlohmann::json& value);

}  // namespace cli
