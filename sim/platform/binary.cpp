// Exported names as compilers decorate them, read back to the C name under
// them: the same on every system, since a plug-in's build decides them.
#include "platform/binary.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace sim {

namespace {

// "name@12": a __stdcall (or, with a leading "@", __fastcall) name with the
// size of its arguments after it.
bool EndsInArgumentSize(const std::string& name, std::string::size_type& at) {
  at = name.find_last_of('@');
  if (at == std::string::npos || at == 0 || at + 1 == name.size()) return false;
  for (std::string::size_type i = at + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A C++ function's name, without its namespaces, class and arguments:
// "XSI::Plugin::XSILoadPlugin(XSI::PluginRegistrar&)" gives "XSILoadPlugin".
std::string FunctionName(const std::string& demangled) {
  std::string name = demangled.substr(0, demangled.find('('));
  const std::string::size_type scope = name.rfind("::");
  if (scope != std::string::npos) name.erase(0, scope + 2);
  const std::string::size_type space = name.rfind(' ');  // a template's return type
  if (space != std::string::npos) name.erase(0, space + 1);
  return name;
}

}  // namespace

std::string UndecoratedName(const std::string& exported) {
  if (exported.empty()) return std::string();
  // Itanium C++ mangling (GCC, Clang, MinGW); a COFF symbol keeps its own
  // leading underscore in front of it.
  if (exported.compare(0, 2, "_Z") == 0 || exported.compare(0, 3, "__Z") == 0) {
    int status = 0;
    const char* mangled = exported.c_str() + (exported[1] == '_' ? 1 : 0);
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) return std::string();
    return FunctionName(demangled.get());
  }
  // Microsoft's C++ mangling: "?name@scope@@...".
  if (exported[0] == '?') {
    const std::string::size_type end = exported.find('@', 1);
    return end == std::string::npos ? std::string() : exported.substr(1, end - 1);
  }
  std::string::size_type at = 0;
  if (EndsInArgumentSize(exported, at)) {
    std::string::size_type start = 0;
    if (exported[0] == '_' || exported[0] == '@') start = 1;
    return exported.substr(start, at - start);
  }
  return std::string();
}

std::string ExportedAs(const std::vector<std::string>& exports, const std::string& name) {
  for (const std::string& exported : exports) {
    if (exported == name) continue;
    // A leading underscore alone is the C decoration of 32-bit Windows.
    if (UndecoratedName(exported) == name ||
        (exported[0] == '_' && exported.compare(1, std::string::npos, name) == 0))
      return exported;
  }
  return std::string();
}

}  // namespace sim
