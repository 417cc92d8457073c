// What the suites share: a fresh host per test and a look at its log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "host.h"
#include "xsi.h"

namespace testsupport {

// The script engines this build has.
#if defined(TOVARIN_HAVE_PYTHON)
constexpr bool kHavePython = true;
#else
constexpr bool kHavePython = false;
#endif
#if defined(TOVARIN_HAVE_DUKTAPE)
constexpr bool kHaveJScript = true;
#else
constexpr bool kHaveJScript = false;
#endif

// Sets an environment variable for this process and the programs it starts.
inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Every test starts from a fresh host: no plug-ins, empty scene, empty log.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Host::Get().Reset(); }
  void TearDown() override { sim::Host::Get().Reset(); }

  sim::Host& host() { return sim::Host::Get(); }

  // Messages logged at the given severity (0: any), oldest first.
  std::vector<std::wstring> Messages(int severity = 0) const {
    std::vector<std::wstring> out;
    for (const sim::LogEntry& e : sim::Host::Get().LogEntries())
      if (severity == 0 || e.severity == severity) out.push_back(e.text);
    return out;
  }
  bool Logged(const std::wstring& needle, int severity = 0) const {
    for (const std::wstring& m : Messages(severity))
      if (m.find(needle) != std::wstring::npos) return true;
    return false;
  }
  std::vector<std::wstring> PluginNames() const {
    std::vector<std::wstring> out;
    for (const auto& p : sim::Host::Get().Plugins()) out.push_back(p->name);
    return out;
  }
};

}  // namespace testsupport

// Lets GoogleTest print host values readably in failures.
namespace XSI {
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << s.GetAsciiString() << '"'; }
inline void PrintTo(const CRef& r, std::ostream* os) {
  *os << (r.IsValid() ? "ref to " : "invalid ref") << r.GetAsText().GetAsciiString();
}
inline void PrintTo(const CValue& v, std::ostream* os) {
  *os << "CValue(type " << static_cast<int>(v.GetType()) << ", \"" << v.GetAsText().GetAsciiString()
      << "\")";
}
}  // namespace XSI
