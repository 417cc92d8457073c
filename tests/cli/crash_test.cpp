// Plug-in code that crashes or hangs under xsisim: the process ends with its
// documented status and a report that names the code that ran, the calls
// above it and the source line of the fault. Each xsisim run has a deadline.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsisim/control.h"

namespace {

using testsupport::HaveJScript;
using testsupport::HavePython;

const wchar_t kXsisim[] = L"" XSISIM_EXE;

testsupport::Finished RunXsisim(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> command = {kXsisim};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunToEnd(command);
}

// The line of a fixture's source that holds "FAULT_LINE: <mark>", as
// "file.cpp:N".
std::string FaultLine(const std::string& mark, const wchar_t* file = fixtures::kCrashSource) {
  const std::string path = xsisim::Utf8(file);
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  std::ifstream source(path);
  std::string line;
  for (int number = 1; std::getline(source, line); ++number)
    if (line.find("FAULT_LINE: " + mark) != std::string::npos)
      return name + ":" + std::to_string(number);
  ADD_FAILURE() << name << " has no FAULT_LINE: " << mark;
  return "?";
}

struct Crash {
  const char* name;
  const wchar_t* command;
  const char* signal;  // the report's first words
  const char* mark;    // the fault's line in fx_crash.cpp
  bool inPlugin;       // the faulting instruction is the plug-in's (abort's is the C library's)
};

const Crash kCrashes[] = {
    {"a null dereference", L"CrashNull", "SIGSEGV (invalid memory access) at address 0x0", "null",
     true},
    {"an abort", L"CrashAbort", "SIGABRT", "abort", false},
    {"a division by zero", L"CrashDivide", "SIGFPE (integer division by zero)", "divide", true},
    {"a stack overflow", L"CrashDeep", "SIGSEGV", "stack overflow", true},
};

TEST(CrashReport, ACommandThatCrashesIsReportedToItsSourceLine) {
  for (const Crash& crash : kCrashes) {
    SCOPED_TRACE(crash.name);
    const testsupport::Finished run =
        RunXsisim({L"--plugin", fixtures::kCrash, L"run", crash.command});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("==== plug-in code crashed ====\n" + std::string(crash.signal)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("while running: " + xsisim::Utf8(crash.command) +
                       "_Execute of plug-in FxCrash (" + xsisim::Utf8(fixtures::kCrash) + ")"),
              std::string::npos)
        << out;
    if (crash.inPlugin) {
      EXPECT_NE(out.find("fault at:      fx_crash"), std::string::npos) << out;
    }
    EXPECT_NE(out.find(FaultLine(crash.mark)), std::string::npos) << out;
    EXPECT_NE(out.find("The process ends with status 70: plug-in code crashed."), std::string::npos)
        << out;
  }
}

TEST(CrashReport, ACrashInsideASnippetNamesEveryCallAboveIt) {
  struct Row {
    const char* name;
    bool have;
    const wchar_t* code;
    const wchar_t* language;
  };
  const Row rows[] = {
      {"Python", HavePython(), L"Application.CrashNull()", L"Python"},
      {"JScript", HaveJScript(), L"Application.CrashNull();", L"JScript"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.have) continue;
    const testsupport::Finished run =
        RunXsisim({L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kCrash, row.code,
                   row.language, L"false"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
    const std::string calls = "while running: CrashNull_Execute of plug-in FxCrash (" +
                              xsisim::Utf8(fixtures::kCrash) + ")\ncalled from:   " + row.name +
                              " snippet\ncalled from:   TovarinCmd_Execute of plug-in Tovarin (" +
                              xsisim::Utf8(fixtures::kTovarin) + ")\n";
    EXPECT_NE(run.output.find(calls), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(FaultLine("null")), std::string::npos) << run.output;
  }
}

TEST(CrashReport, ACrashInAStaticInitializerIsTheLoadsOwn) {
  const testsupport::Finished run = RunXsisim({L"--plugin", fixtures::kStaticCrash, L"plugins"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
  EXPECT_NE(run.output.find("while running: the static initializers of " +
                            xsisim::Utf8(fixtures::kStaticCrash) + ", as the system loads it\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(FaultLine("static initializer", fixtures::kStaticCrashSource)),
            std::string::npos)
      << run.output;
}

TEST(CrashReport, ACommandPastTheTimeoutIsReportedAndEnded) {
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"1", L"--plugin", fixtures::kCrash, L"run", L"HangForever"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kTimeoutStatus) << run.output;
  EXPECT_NE(run.output.find("==== plug-in code timed out ====\nstill running after 1.0 s"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("while running: HangForever_Execute of plug-in FxCrash"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(FaultLine("hang")), std::string::npos) << run.output;
}

TEST(CrashReport, ASnippetThatNeverEndsIsBoundedToo) {
  if (!HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"1", L"-c", L"for (;;) {}", L"--language", L"JScript"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kTimeoutStatus) << run.output;
  EXPECT_NE(run.output.find("while running: JScript snippet"), std::string::npos) << run.output;
}

TEST(CrashReport, WithoutATimeoutAQuickRunIsUntouched) {
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"30", L"--plugin", fixtures::kCrash, L"run", L"SayUnloading"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("===="), std::string::npos) << run.output;
}

TEST(CrashReport, TheTimeoutTakesOnlyANumberOfSeconds) {
  for (const wchar_t* bad : {L"0", L"-1", L"soon", L"1s"}) {
    const testsupport::Finished run = RunXsisim({L"--timeout", bad, L"plugins"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 2) << xsisim::Utf8(bad) << "\n" << run.output;
    EXPECT_NE(run.output.find("--timeout takes a number of seconds"), std::string::npos)
        << run.output;
  }
}

// What a plug-in says as xsisim shuts down reaches the user, and an error
// logged then fails a --strict run.
TEST(Shutdown, MessagesOfUnloadingPluginsAreShown) {
  const testsupport::Finished run =
      RunXsisim({L"--plugin", fixtures::kCrash, L"run", L"SayUnloading"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("// INFO : FxCrash: unloading"), std::string::npos) << run.output;
  // The host's own record of the unload stays out, as before.
  EXPECT_EQ(run.output.find("Unloaded plug-in FxCrash"), std::string::npos) << run.output;
}

}  // namespace
