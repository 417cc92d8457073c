// Text as the host stores it (wide strings: UTF-32 on Linux, UTF-16 on
// Windows) and as files, terminals and interpreters speak it (UTF-8).
#pragma once

#include <string>
#include <vector>

namespace sim {

// Bytes that are not UTF-8 turn into U+FFFD each; a lone surrogate in the
// wide text turns into U+FFFD too.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Letter case ignored the way names and Windows file names compare.
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace sim
