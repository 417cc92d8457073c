// What the suites share: a fresh host per test, a look at its log and its
// trace, Tovarin's messages, and readable host values in failures. Everything
// goes through the seam (xsi.h) and the host's control interface.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "fixture_paths.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace testsupport {

// The script engines this build has, as the host tells them: Python and
// JScript (Duktape) on Linux, JScript and VBScript (the system's Active
// Scripting engines) on Windows. Asked once; the build fixes the answer.
inline bool HaveEngine(const wchar_t* language) {
  static const std::vector<std::wstring> languages = xsisim::EngineLanguages();
  return std::find(languages.begin(), languages.end(), language) != languages.end();
}
inline bool HavePython() { return HaveEngine(L"Python"); }
inline bool HaveJScript() { return HaveEngine(L"JScript"); }
inline bool HaveVBScript() { return HaveEngine(L"VBScript"); }
// Whether the engines are the Active Scripting ones: only those bring VBScript.
inline bool ActiveScripting() { return HaveVBScript(); }

// What Tovarin logs, as an error, for a path it refuses.
constexpr wchar_t kInvalidPath[] = L"Tovarin - Argument 0 (in_filepath) is invalid.";
constexpr wchar_t kOwnFile[] =
    L"Tovarin - Argument 0 (in_filepath) is invalid. You can't play with this plug-in.";
constexpr wchar_t kEmptyPath[] = L"The filepath is empty.";

// Sets an environment variable for this process and the programs it starts.
// A scratch name of this process's own: test programs of two build trees may
// run at once and share the temporary folder.
inline std::string ProcessTag() {
#if defined(_WIN32)
  return std::to_string(static_cast<unsigned long>(_getpid()));
#else
  return std::to_string(static_cast<unsigned long>(getpid()));
#endif
}

// A fresh folder of its own under the temporary folder, for the files a test
// makes: named by the process and a count, made anew (never one a dead run
// left), and removed with all it holds when the object goes, so a failed
// assertion leaves nothing behind.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& what) {
    static unsigned made = 0;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = temp / ("tovarin_" + what + "_" + ProcessTag() + "_" + std::to_string(++made));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
      // A folder of that name is a dead run's: removed, and the next name taken.
      std::filesystem::remove_all(path_, error);
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The working folder the object found, taken back when it goes.
class KeepWorkingFolder {
 public:
  KeepWorkingFolder() : saved_(std::filesystem::current_path()) {}
  ~KeepWorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  KeepWorkingFolder(const KeepWorkingFolder&) = delete;
  KeepWorkingFolder& operator=(const KeepWorkingFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// A property of a registered type added to the scene root; invalid (and the
// reason logged) when no loaded plug-in registers the type.
inline XSI::CustomProperty AddProperty(const wchar_t* type, const wchar_t* name = L"") {
  return XSI::CustomProperty(
      XSI::Application().GetActiveSceneRoot().AddProperty(type, false, name).GetRef());
}

// Opens Tovarin's page the user's way, through the command without a path,
// which inspects the scene root's first TovarinProp (adding one when there
// is none). Fails the test unless that property's page is open after it.
inline void OpenTovarinPage(XSI::CustomProperty& property, xsisim::Page& page) {
  XSI::CValueArray args;
  args.Add(XSI::CValue(XSI::CString()));
  const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", args);
  ASSERT_EQ(run.status, XSI::CStatus::OK);
  ASSERT_EQ(run.pagesOpened.size(), 1u);
  XSI::CRefArray props = XSI::Application().GetActiveSceneRoot().GetProperties();
  XSI::SIObject found;
  ASSERT_EQ(props.Find(L"TovarinProp", found.GetRef()), XSI::CStatus::OK);
  ASSERT_EQ(run.pagesOpened[0], found.GetRef());
  property = XSI::CustomProperty(found.GetRef());
  page = xsisim::Page::Find(property.GetRef());
  ASSERT_TRUE(page);
  ASSERT_TRUE(page.IsOpen());
}

// Whether a plug-in of that name is loaded.
inline bool PluginLoaded(const wchar_t* name) {
  return XSI::Application().GetPlugins().GetItem(name).IsValid();
}

// The trace entries that start with one of the prefixes, oldest first.
inline std::vector<std::wstring> Traced(std::initializer_list<std::wstring> prefixes) {
  std::vector<std::wstring> out;
  for (const std::wstring& entry : xsisim::TraceEntries())
    for (const std::wstring& prefix : prefixes)
      if (entry.rfind(prefix, 0) == 0) {
        out.push_back(entry);
        break;
      }
  return out;
}
inline std::vector<std::wstring> Traced(const std::wstring& prefix) { return Traced({prefix}); }

// Where in the trace the first (or the last) entry that starts with the
// prefix stands; -1 when none does.
inline long TraceIndex(const std::wstring& prefix, bool last = false) {
  const std::vector<std::wstring>& trace = xsisim::TraceEntries();
  long found = -1;
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].rfind(prefix, 0) == 0) {
      found = static_cast<long>(i);
      if (!last) break;
    }
  return found;
}

// Every test starts from a fresh host: no plug-ins, empty scene, empty log.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { xsisim::Reset(); }
  void TearDown() override { xsisim::Reset(); }

  // Messages logged at the given severity (0: any), oldest first.
  static std::vector<std::wstring> Messages(int severity = 0) {
    std::vector<std::wstring> out;
    for (const xsisim::LogEntry& e : xsisim::LogEntries())
      if (severity == 0 || e.severity == severity) out.push_back(e.text);
    return out;
  }
  static bool Logged(const std::wstring& needle, int severity = 0) {
    for (const std::wstring& m : Messages(severity))
      if (m.find(needle) != std::wstring::npos) return true;
    return false;
  }
  // The loaded plug-ins' names, in load order.
  static std::vector<std::wstring> PluginNames() {
    std::vector<std::wstring> out;
    XSI::CRefArray plugins = XSI::Application().GetPlugins();
    for (long i = 0; i < plugins.GetCount(); ++i)
      out.push_back(XSI::Plugin(plugins[i]).GetName().GetWideString());
    return out;
  }
};

}  // namespace testsupport

// Lets GoogleTest print host values readably in failures.
namespace XSI {
inline void PrintTo(const CString& s, std::ostream* os) {
  *os << '"' << xsisim::Utf8(s.GetWideString()) << '"';
}
inline void PrintTo(const CRef& r, std::ostream* os) {
  *os << (r.IsValid() ? "ref to " : "invalid ref") << xsisim::Utf8(r.GetAsText().GetWideString());
}
inline void PrintTo(const CValue& v, std::ostream* os) {
  *os << "CValue(type " << static_cast<int>(v.GetType()) << ", \""
      << xsisim::Utf8(v.GetAsText().GetWideString()) << "\")";
}
}  // namespace XSI

namespace xsisim {
inline void PrintTo(const Page& page, std::ostream* os) {
  if (!page.IsValid()) {
    *os << "no page";
    return;
  }
  *os << (page.IsOpen() ? "open" : "closed") << " page of "
      << Utf8(page.Property().GetAsText().GetWideString());
}
}  // namespace xsisim
