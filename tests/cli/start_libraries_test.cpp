// What xsisim maps: a run that uses no Python maps neither libpython nor
// OpenSSL, the first Python run opens the engine's module (and libpython with
// it) from beside the host library, and a module that is missing or does not
// open fails that run, naming the file and the loader's reason. Which files a
// run loads is read from the loader itself (LD_DEBUG=files), for the program
// and everything it opens later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsi.h"

namespace {

using testsupport::HaveJScript;
using testsupport::HavePython;

const wchar_t kXsisim[] = L"" XSISIM_EXE;
const char kHostLibrary[] = XSIHOST_LIBRARY;

struct Loaded {
  std::string path;  // as the loader opened it
  std::string name;  // the file's name, without its folder
  std::string by;    // what needed it or opened it, without its folder
};

struct XsisimRun {
  testsupport::Finished finished;
  std::vector<Loaded> loaded;
  bool Has(const std::string& prefix) const {
    for (const Loaded& file : loaded)
      if (file.name.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// An environment variable set for the programs started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    testsupport::SetEnv(name, value);
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// xsisim with these arguments, and what the loader loaded for it.
XsisimRun RunXsisim(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> command = {kXsisim};
  command.insert(command.end(), args.begin(), args.end());
  XsisimRun run;
  {
    const ScopedEnv debug("LD_DEBUG", "files");
    run.finished = testsupport::RunToEnd(command);
  }
  static const std::regex line(R"(file=(\S+) \[\d+\];\s+(?:needed|dynamically loaded) by (\S+))");
  const std::string& output = run.finished.output;
  for (std::sregex_iterator at(output.begin(), output.end(), line), end; at != end; ++at)
    run.loaded.push_back({(*at)[1], BaseName((*at)[1]), BaseName((*at)[2])});
  return run;
}

std::string Listing(const XsisimRun& run) {
  std::string text;
  for (const Loaded& file : run.loaded) text += "  " + file.name + " (by " + file.by + ")\n";
  return text;
}

// Fails the test when the run mapped libpython or OpenSSL. While xsisim's
// live page still links cpp-httplib, OpenSSL comes with it, and only with it.
void ExpectNeitherPythonNorOpenSsl(const XsisimRun& run) {
  EXPECT_FALSE(run.Has("libpython")) << "libpython was mapped:\n" << Listing(run);
  EXPECT_FALSE(run.Has("libxsihost-python")) << "the Python engine was opened:\n" << Listing(run);
  const bool httplib = run.Has("libcpp-httplib");
  for (const Loaded& file : run.loaded) {
    if (file.name.rfind("libssl", 0) != 0 && file.name.rfind("libcrypto", 0) != 0) continue;
    const bool throughHttplib =
        httplib && (file.by.rfind("libcpp-httplib", 0) == 0 || file.by.rfind("libssl", 0) == 0);
    EXPECT_TRUE(throughHttplib) << file.name << " was mapped for " << file.by << ":\n"
                                << Listing(run);
  }
}

TEST(StartLibraries, RunsWithoutPythonMapNeitherLibpythonNorOpenSsl) {
  struct Case {
    const char* name;
    bool jscript;
    std::vector<std::wstring> args;
  };
  const Case cases[] = {
      {"the version", false, {L"--version"}},
      {"the help", false, {L"--help"}},
      {"the plug-ins, none loaded", false, {L"--no-installed-plugins", L"plugins"}},
      {"JScript code", true, {L"-c", L"Application.LogMessage('js')", L"--language", L"JScript"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.jscript && !HaveJScript()) continue;
    const XsisimRun run = RunXsisim(row.args);
    ASSERT_TRUE(run.finished.ended) << run.finished.failure;
    EXPECT_EQ(run.finished.status, 0) << run.finished.output;
    // The loader spoke: a listing that names nothing would pass any run.
    ASSERT_TRUE(run.Has("libxsihost")) << run.finished.output;
    ExpectNeitherPythonNorOpenSsl(run);
  }
}

TEST(StartLibraries, PythonOpensItsModuleFromBesideTheHostLibrary) {
  if (!HavePython()) GTEST_SKIP() << "this build has no Python engine";
  const XsisimRun run =
      RunXsisim({L"-c", L"import json\nprint(json.dumps([1, 2]))", L"--language", L"Python"});
  ASSERT_TRUE(run.finished.ended) << run.finished.failure;
  EXPECT_EQ(run.finished.status, 0) << run.finished.output;
  EXPECT_NE(run.finished.output.find("// INFO : [1, 2]"), std::string::npos) << run.finished.output;
  // Opened by the host library (or by the sanitizer's dlopen in its place),
  // from the host library's folder.
  const std::string beside =
      (std::filesystem::path(kHostLibrary).parent_path() / "libxsihost-python.so").string();
  bool opened = false;
  for (const Loaded& file : run.loaded)
    if (file.path == beside) opened = true;
  EXPECT_TRUE(opened) << "the host did not open its Python engine:\n" << Listing(run);
  EXPECT_TRUE(run.Has("libpython")) << Listing(run);
}

// The host library alone in a folder, found there first (LD_LIBRARY_PATH):
// it looks for the module beside itself, where there is none, or one that
// is not a library.
TEST(StartLibraries, AMissingOrBrokenModuleFailsThePythonRunNamingTheFile) {
  if (!HavePython()) GTEST_SKIP() << "this build has no Python engine";
  struct Case {
    const char* name;
    const char* module;  // the module file's content; null for no file
    const char* reason;  // what the loader says, as part of the message
  };
  const Case cases[] = {
      {"no module", nullptr, "cannot open shared object file: No such file or directory"},
      {"a module that is not a library", "not a library\n", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const testsupport::ScratchFolder folder("python_module");
    std::filesystem::copy_file(kHostLibrary, folder / BaseName(kHostLibrary));
    const std::filesystem::path module = folder / "libxsihost-python.so";
    if (row.module) std::ofstream(module) << row.module;
    testsupport::Finished finished;
    {
      const ScopedEnv path("LD_LIBRARY_PATH", folder.Path().string());
      finished =
          testsupport::RunToEnd({kXsisim, L"-c", L"print('never')", L"--language", L"Python"});
    }
    ASSERT_TRUE(finished.ended) << finished.failure;
    EXPECT_NE(finished.status, 0) << finished.output;
    const std::string expected = "Python could not start: cannot open the Python engine's module " +
                                 module.string() + ": " + module.string() + ": " + row.reason;
    EXPECT_NE(finished.output.find(expected), std::string::npos)
        << "expected: " << expected << "\noutput:\n"
        << finished.output;
    EXPECT_EQ(finished.output.find("never"), std::string::npos) << finished.output;
  }
}

}  // namespace
