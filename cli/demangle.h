// A C++ symbol's name as its source writes it, for the probe's and the crash
// report's lines.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <string>

// The name itself where it is not a mangled one.
inline std::string DemangledName(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string text(out);
  std::free(out);
  return text;
}
