// Text as the host stores it (wide strings: UTF-32 on Linux, UTF-16 on
// Windows) and as files, terminals and interpreters speak it (UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Bytes that are not UTF-8 are kept, each as the lone surrogate U+DC80 +
// (byte - 0x80) (Python's "surrogateescape"), so a file name read from the
// system or a command line names that file again when it goes back
// (NameToSystem). Valid UTF-8 decodes as usual. Distinct byte strings never
// give one wide text.
std::wstring FromUtf8(const std::string& text);

// Always valid UTF-8, for terminals, JSON, HTML and interpreters: a lone
// surrogate (an escaped byte included) turns into U+FFFD.
std::string ToUtf8(const std::wstring& text);

// The bytes the system knows a name by: as ToUtf8, but an escaped byte
// (U+DC80..U+DCFF) is that byte again, so NameToSystem(FromUtf8(b)) == b for
// every byte string b.
std::string NameToSystem(const std::wstring& name);

// Pieces of text joined with one allocation, for lines made on every call.
template <class... Pieces>
std::wstring Concat(const Pieces&... pieces) {
  std::wstring out;
  out.reserve((std::wstring_view(pieces).size() + ...));
  (out.append(std::wstring_view(pieces)), ...);
  return out;
}

// Letter case ignored the way names and Windows file names compare.
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace sim
