// A C++ symbol's name as its source writes it, for the symbolised names of
// the probe and the crash reports.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace binary {

// The name itself where it is not a mangled one.
inline std::string DemangledName(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string text(out);
  std::free(out);
  return text;
}

// The standard strings of a demangled name by their short names.
inline std::string WithShortStrings(std::string text) {
  static const std::pair<const char*, const char*> kShort[] = {
      {"std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
       "std::wstring"},
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
       "std::string"}};
  for (const auto& [longName, shortName] : kShort)
    for (std::size_t at; (at = text.find(longName)) != std::string::npos;)
      text.replace(at, std::char_traits<char>::length(longName), shortName);
  return text;
}

}  // namespace binary
