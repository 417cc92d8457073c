// What the suites share: a fresh host per test and a look at its log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_paths.h"
#include "host.h"
#include "xsi.h"

namespace testsupport {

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
