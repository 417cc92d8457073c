// Plug-in code that crashes or hangs under xsisim: the process ends with its
// documented status and a report that names the code that ran, the calls
// above it, the fault's function and (on Linux) its source line. Each xsisim
// run has a deadline. On Windows the report names exceptions, not signals,
// and no debugger starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsisim/control.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif
#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#endif

namespace {

using testsupport::HaveJScript;
using testsupport::HavePython;
using testsupport::HaveVBScript;

const wchar_t kXsisim[] = L"" XSISIM_EXE;

// The plug-in's file name as the report's modules show it.
#if defined(_WIN32)
const char kCrashModule[] = "fx_crash.dll";
#else
const char kCrashModule[] = "fx_crash.so";
#endif

// A plug-in's file as the host names it: Windows' own separators there.
std::string HostPath(const wchar_t* file) {
  std::string path = xsisim::Utf8(file);
#if defined(_WIN32)
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

// Run to its end; the output with LF line ends (Windows' C runtime writes
// CR LF).
testsupport::Finished RunXsisim(const std::vector<std::wstring>& args,
                                std::chrono::milliseconds within = testsupport::kDeadline) {
  std::vector<std::wstring> command = {kXsisim};
  command.insert(command.end(), args.begin(), args.end());
  testsupport::Finished run = testsupport::RunToEnd(command, within);
  for (size_t at; (at = run.output.find('\r')) != std::string::npos;) run.output.erase(at, 1);
  return run;
}

// The rest of the line that starts with the prefix; empty when none does.
std::string LineAfter(const std::string& out, const std::string& prefix) {
  const size_t at = ("\n" + out).find("\n" + prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  return out.substr(from, out.find('\n', from) - from);
}

// Whether a frame of the backtrace is in the function: "  #3 <function> at
// ..." or "  #3 <function> (module+0x...)", at the index given, or at any.
bool HasFrameIn(const std::string& out, const std::string& function, int index = -1) {
  for (int i = index < 0 ? 0 : index; i <= (index < 0 ? 64 : index); ++i)
    if (LineAfter(out, "  #" + std::to_string(i) + " ").rfind(function + " ", 0) == 0) return true;
  return false;
}

// Wine's debugger, had it started, would have written its dump to the
// program's output.
void ExpectNoDebugger(const std::string& out) {
#if defined(_WIN32)
  EXPECT_EQ(out.find("Unhandled exception"), std::string::npos) << out;
  EXPECT_EQ(out.find("starting debugger"), std::string::npos) << out;
#else
  (void)out;
#endif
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
  const char* signal;     // the report's first words
  const char* exception;  // the same on Windows
  const char* function;   // the fault's function, as the backtrace names it
  const char* mark;       // the fault's line in fx_crash.cpp
  bool inPlugin;          // the faulting instruction is the plug-in's (abort's is the C library's)
};

const Crash kCrashes[] = {
    {"a null dereference", L"CrashNull", "SIGSEGV (invalid memory access) at address 0x0",
     "EXCEPTION_ACCESS_VIOLATION (invalid memory access: writing address 0x0)", "CrashNull_Execute",
     "null", true},
    {"an abort", L"CrashAbort", "SIGABRT", "SIGABRT", "CrashAbort_Execute", "abort", false},
    {"a division by zero", L"CrashDivide", "SIGFPE (integer division by zero)",
     "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)", "CrashDivide_Execute", "divide",
     true},
    {"a stack overflow", L"CrashDeep", "SIGSEGV", "EXCEPTION_STACK_OVERFLOW",
     "(anonymous namespace)::Deeper(int)", "stack overflow", true},
};

// A function as the backtrace names it: Wine's dbghelp gives a function's
// own name from the debug information, without its namespace or parameters.
std::string BacktraceName(const std::string& function) {
#if defined(_WIN32)
  std::string name = function;
  const std::string anonymous = "(anonymous namespace)::";
  if (name.rfind(anonymous, 0) == 0) name = name.substr(anonymous.size());
  return name.substr(0, name.find('('));
#else
  return function;
#endif
}

TEST(CrashReport, ACommandThatCrashesIsReportedToItsSourceLine) {
  for (const Crash& crash : kCrashes) {
    SCOPED_TRACE(crash.name);
    const testsupport::Finished run =
        RunXsisim({L"--plugin", fixtures::kCrash, L"run", crash.command});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
    const std::string& out = run.output;
#if defined(_WIN32)
    const std::string words = crash.exception;
#else
    const std::string words = crash.signal;
#endif
    EXPECT_NE(out.find("==== plug-in code crashed ====\n" + words), std::string::npos) << out;
    EXPECT_NE(out.find("while running: " + xsisim::Utf8(crash.command) +
                       "_Execute of plug-in FxCrash (" + HostPath(fixtures::kCrash) + ")"),
              std::string::npos)
        << out;
    if (crash.inPlugin) {
      // The fault is the backtrace's first frame, in its function.
      const std::string faultAt = LineAfter(out, "fault at:      ");
      EXPECT_EQ(faultAt.rfind(std::string(kCrashModule) + "+0x", 0), 0u) << out;
      EXPECT_TRUE(HasFrameIn(out, BacktraceName(crash.function), 0)) << out;
      EXPECT_NE(LineAfter(out, "  #0 ").find("(" + faultAt + ")"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(HasFrameIn(out, BacktraceName(crash.function))) << out;
    }
    EXPECT_NE(out.find(FaultLine(crash.mark)), std::string::npos) << out;
    EXPECT_NE(out.find("The process ends with status 70: plug-in code crashed."), std::string::npos)
        << out;
    ExpectNoDebugger(out);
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
      {"VBScript", HaveVBScript(), L"Application.CrashNull", L"VBScript"},
  };
  int ran = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.have) {
      std::cout << "(" << row.name << ": skipped, this build has no " << row.name
                << " engine; Linux has Python and JScript, Windows JScript and VBScript)\n";
      continue;
    }
    ++ran;
    const testsupport::Finished run =
        RunXsisim({L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kCrash, row.code,
                   row.language, L"false"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
    const std::string calls = "while running: CrashNull_Execute of plug-in FxCrash (" +
                              HostPath(fixtures::kCrash) + ")\ncalled from:   " + row.name +
                              " snippet\ncalled from:   TovarinCmd_Execute of plug-in Tovarin (" +
                              HostPath(fixtures::kTovarin) + ")\n";
    EXPECT_NE(run.output.find(calls), std::string::npos) << run.output;
    EXPECT_TRUE(HasFrameIn(run.output, "CrashNull_Execute", 0)) << run.output;
    EXPECT_NE(run.output.find(FaultLine("null")), std::string::npos) << run.output;
    ExpectNoDebugger(run.output);
  }
  if (ran == 0) GTEST_SKIP() << "This build has no script engine.";
}

// The lines of a report's backtrace, up to its closing line.
std::vector<std::string> BacktraceLines(const std::string& out) {
  std::vector<std::string> lines;
  const size_t start = out.find("\nbacktrace:\n");
  if (start == std::string::npos) return lines;
  for (size_t at = start + 12; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.rfind("  ", 0) != 0) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A crash through a snippet: the plug-ins' frames and the host's that called
// them (or that they called) are shown, the host's and its engines' between
// folded into one line with their exact count; --verbose, or the
// environment of a host that embeds it, shows every frame, the same ones.
TEST(CrashReport, TheHostsFramesBetweenThePluginsAreFoldedUnlessAskedForAll) {
  const bool jscript = HaveJScript();
  if (!jscript && !HaveVBScript()) GTEST_SKIP() << "This build has no JScript or VBScript engine.";
  const std::vector<std::wstring> crash = {
      L"--plugin",
      fixtures::kTovarin,
      L"run",
      L"Tovarin",
      fixtures::kCrash,
      jscript ? L"Application.CrashNull();" : L"Application.CrashNull",
      jscript ? L"JScript" : L"VBScript",
      L"false"};
  const testsupport::Finished folded = RunXsisim(crash);
  ASSERT_TRUE(folded.ended) << folded.failure;
  ASSERT_EQ(folded.status, xsisim::kCrashStatus) << folded.output;
  const std::vector<std::string> shown = BacktraceLines(folded.output);
  const struct {
    const char* name;
    std::vector<std::wstring> before;  // options before the crash's
    bool environment;
  } rows[] = {
      {"--verbose", {L"--verbose"}, false},
      {"the environment", {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> args = row.before;
    args.insert(args.end(), crash.begin(), crash.end());
#if defined(_WIN32)
    if (row.environment) _putenv_s("XSISIM_FULL_BACKTRACE", "1");
#else
    if (row.environment) setenv("XSISIM_FULL_BACKTRACE", "1", 1);
#endif
    const testsupport::Finished every = RunXsisim(args);
#if defined(_WIN32)
    if (row.environment) _putenv_s("XSISIM_FULL_BACKTRACE", "");
#else
    if (row.environment) unsetenv("XSISIM_FULL_BACKTRACE");
#endif
    ASSERT_TRUE(every.ended) << every.failure;
    ASSERT_EQ(every.status, xsisim::kCrashStatus) << every.output;
    const std::vector<std::string> all = BacktraceLines(every.output);
    // Every frame, numbered from 0 (a count of those past the most written
    // may close it).
    size_t frames = 0;
    for (const std::string& line : all) {
      if (line.rfind("  (", 0) == 0) {
        frames += std::stoul(line.substr(3));
        break;
      }
      EXPECT_EQ(line.rfind("  #" + std::to_string(frames) + " ", 0), 0u) << every.output;
      ++frames;
    }
    // The folded backtrace: the same frames where shown, and counts that
    // add up to every frame.
    size_t next = 0, folds = 0;
    const std::string fold = "  \xe2\x80\xa6 ";
    for (const std::string& line : shown) {
      if (line.rfind(fold, 0) == 0) {
        const size_t count = std::stoul(line.substr(fold.size()));
        EXPECT_GE(count, 2u) << line;
        EXPECT_EQ(line.substr(fold.size() + std::to_string(count).size()),
                  " frames of the host and its engines")
            << line;
        next += count;
        ++folds;
        continue;
      }
      ASSERT_LT(next, all.size()) << folded.output;
      EXPECT_EQ(line, all[next]) << "frame " << next << "\n" << folded.output;
      ++next;
    }
    EXPECT_EQ(next, frames) << folded.output << "\n" << every.output;
#if defined(_WIN32)
    // The system's libraries' source paths are as their debug information
    // gives them, or name a file: never joined to the folder the host runs
    // in, where Wine's dbghelp would put "dlls/ntdll/thread.c" of its own.
    const std::string here = std::filesystem::current_path().u8string();
    for (const std::string& line : all) {
      const size_t at = line.find(" at "), module = line.rfind(" (");
      const size_t colon = at == std::string::npos ? at : line.rfind(':', module);
      if (colon == std::string::npos || colon < at) continue;
      bool ours = false;
      for (const char* own : {"(xsihost.dll+", "(Tovarin.dll+", "(fx_crash.dll+", "(xsisim.exe+"})
        ours = ours || line.find(own, module) != std::string::npos;
      const std::string path = line.substr(at + 4, colon - at - 4);
      if (!ours && path.rfind(here, 0) == 0) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(path))) << line;
      }
    }
#endif
    EXPECT_GE(folds, 1u) << folded.output;
    EXPECT_LT(shown.size() + 10, all.size()) << folded.output;
  }
  // The plug-ins' frames, the host's call of each and the call of the
  // snippet Tovarin made are there.
  EXPECT_TRUE(HasFrameIn(folded.output, "CrashNull_Execute", 0)) << folded.output;
  EXPECT_TRUE(HasFrameIn(folded.output, "TovarinCmd_Execute")) << folded.output;
  EXPECT_NE(LineAfter(folded.output, "  #1 ").find("CallItem"), std::string::npos) << folded.output;
  EXPECT_NE(folded.output.find("ExecuteScriptCode"), std::string::npos) << folded.output;
  // The report's own lines stay.
  EXPECT_NE(folded.output.find("The process ends with status 70: plug-in code crashed."),
            std::string::npos)
      << folded.output;
}

TEST(CrashReport, ACrashInAStaticInitializerIsTheLoadsOwn) {
  const testsupport::Finished run = RunXsisim({L"--plugin", fixtures::kStaticCrash, L"plugins"});
  ASSERT_TRUE(run.ended) << run.failure;
#if defined(_WIN32)
  // Windows' loader catches a fault in a DLL's initializers itself and
  // refuses the load: the host says so, and nothing crashed.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Cannot load plug-in " + HostPath(fixtures::kStaticCrash)),
            std::string::npos)
      << run.output;
  ExpectNoDebugger(run.output);
  return;
#endif
  EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
  EXPECT_NE(run.output.find("while running: the static initializers of " +
                            xsisim::Utf8(fixtures::kStaticCrash) + ", as the system loads it\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(FaultLine("static initializer", fixtures::kStaticCrashSource)),
            std::string::npos)
      << run.output;
}

#if defined(__linux__)
namespace fs = std::filesystem;

// What a report prints of names it did not make (the plug-in's file, its
// module, functions, source paths) cannot drive the terminal nor reorder
// the line; a process that made itself not dumpable is named as the reason
// a backtrace may be short.
TEST(CrashReport, AReportsNamesAreEscapedAndItsLimitsNamed) {
  const fs::path dir = fs::temp_directory_path() / ("tovarin_report_" + testsupport::ProcessTag());
  fs::remove_all(dir);
  fs::create_directories(dir);
  // An escape sequence and a right-to-left override in the file's name.
  const fs::path odd = dir / "fx\x1b[31mred\xe2\x80\xaeos.so";
  fs::copy_file(fs::path(fixtures::kCrash), odd);
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    std::string said;
  } rows[] = {
      {"a file name with controls",
       {L"--plugin", xsisim::Wide(odd.string()), L"run", L"CrashNull"},
       "fx?[31mred?os.so"},
      {"a process not dumpable",
       {L"--plugin", fixtures::kUnruly, L"run", L"CrashUndumpable"},
       "dumpable:      no (a prctl(PR_SET_DUMPABLE, 0) in the process)"},
  };
  for (const auto& row : rows) {
    std::vector<std::wstring> args = {L"--no-installed-plugins"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const testsupport::Finished run = RunXsisim(args);
    ASSERT_TRUE(run.ended) << row.name << ": " << run.failure;
    EXPECT_EQ(run.status, 70) << row.name << ": " << run.output;
    const std::string report =
        run.output.substr(std::min(run.output.size(), run.output.find("====")));
    EXPECT_NE(report.find(row.said), std::string::npos) << row.name << ": " << report;
    EXPECT_EQ(report.find('\x1b'), std::string::npos) << row.name << ": " << report;
    EXPECT_EQ(report.find("\xe2\x80\xae"), std::string::npos) << row.name << ": " << report;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A crash report reads what is on this machine: a debuginfod server the
// environment names is never asked, though a module has no debug
// information of its own.
TEST(CrashReport, AReportAsksNoDebuginfodServer) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 16), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  setenv("DEBUGINFOD_URLS", url.c_str(), 1);
  setenv("DEBUGINFOD_TIMEOUT", "2", 1);
  const testsupport::Finished run = RunXsisim(
      {L"--no-installed-plugins", L"--plugin", fixtures::kCrashNoDebug, L"run", L"CrashNull"});
  unsetenv("DEBUGINFOD_URLS");
  unsetenv("DEBUGINFOD_TIMEOUT");
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 70) << run.output;
  EXPECT_NE(run.output.find("backtrace:"), std::string::npos) << run.output;
  pollfd asked = {server, POLLIN, 0};
  EXPECT_EQ(::poll(&asked, 1, 0), 0) << "the report asked " << url;
  ::close(server);
}
#endif

#if defined(__linux__)
// A fault on a thread the plug-in started is its own report: the thread
// named, and apart from it what the host's thread runs, even when that is
// no plug-in code; eight threads faulting at once give one report; a stack
// overflow on a plug-in's thread has a stack for its report; a signal sent
// from outside is said as sent, by whom.
TEST(CrashReport, EachThreadsFaultIsItsOwnAndASentSignalIsSaidAsSent) {
  if (!HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  const std::string tester = std::to_string(::getpid());
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    int signal;  // sent once "spinning" is logged; 0 for none
    std::vector<std::string> said;
  } rows[] = {
      {"a plug-in's thread while the host runs a script",
       {L"--plugin", fixtures::kCrash, L"-c",
        L"Application.CrashOnThread(); var t = Date.now(); while (Date.now() - t < 20000) {}",
        L"--language", L"JScript", L"plugins"},
       0,
       {"SIGSEGV (invalid memory access) at address 0x0\nthread:        ",
        " (not the host's thread)\nthe host's thread, meanwhile:\nwhile running: JScript",
        "started in:    (anonymous namespace)::Crasher(bool) (fx_crash.so)\n", "Crasher"}},
      {"a plug-in's thread while the host runs none",
       {L"--plugin", fixtures::kTovarin, L"--plugin", fixtures::kCrash, L"-c",
        L"Application.CrashOnThread()", L"--language", L"JScript", L"page"},
       0,
       {" (not the host's thread)\nthe host's thread, meanwhile: no plug-in code\n", "Crasher"}},
      {"eight threads at once",
       {L"--plugin", fixtures::kCrash, L"-c", L"Application.CrashOnThreads()", L"--language",
        L"JScript", L"plugins"},
       0,
       {" (not the host's thread)", "while running: CrashOnThreads_Execute of plug-in FxCrash"}},
      {"a stack overflow on a plug-in's thread",
       {L"--plugin", fixtures::kCrash, L"-c", L"Application.CrashDeepOnThread()", L"--language",
        L"JScript", L"plugins"},
       0,
       {"SIGSEGV", " (not the host's thread)",
        "while running: CrashDeepOnThread_Execute of plug-in FxCrash", "Deeper"}},
      {"a SIGSEGV sent from outside",
       {L"--plugin", fixtures::kCrash, L"-c",
        L"Application.LogMessage('spinning', 4); Application.HangForever()", L"--language",
        L"JScript", L"plugins"},
       SIGSEGV,
       {"SIGSEGV sent by process " + tester + " (a signal, not a fault of the code)\n",
        "(the host's thread)\nwhile running: "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins"};
    command.insert(command.end(), row.args.begin(), row.args.end());
    testsupport::Child xsisim(command);
    ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
    if (row.signal != 0) {
      ASSERT_TRUE(xsisim.WaitFor("spinning")) << xsisim.Failure() << "\n" << xsisim.Output();
      xsisim.Send(row.signal);
    }
    const std::optional<int> status = xsisim.Wait();
    ASSERT_TRUE(status.has_value()) << xsisim.Failure() << "\n" << xsisim.Output();
    const std::string out = xsisim.Output();
    EXPECT_EQ(*status, 70) << out;
    for (const std::string& part : row.said)
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    size_t headings = 0;
    for (size_t at = out.find("==== plug-in code crashed"); at != std::string::npos;
         at = out.find("==== plug-in code crashed", at + 1))
      ++headings;
    EXPECT_EQ(headings, 1u) << out;
  }
}
#endif

#if defined(_WIN32)
// A fault on a plug-in's own thread is that thread's: reported with its id,
// where the thread started in the plug-in's code, and what the host's thread
// ran meanwhile, and never left to the system's debugger.
TEST(CrashReport, AFaultOnAPluginsThreadIsThatThreads) {
  if (!HaveJScript()) GTEST_SKIP() << "This build has no JScript engine.";
  const testsupport::Finished run =
      RunXsisim({L"--no-installed-plugins", L"--plugin", fixtures::kCrash, L"-c",
                 L"Application.CrashOnThread(); var t = new Date().getTime(); "
                 L"while (new Date().getTime() - t < 20000) {}",
                 L"--language", L"JScript", L"plugins"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 70) << run.output;
  for (const char* part :
       {" (not the host's thread)\nthe host's thread, meanwhile:\nwhile running: "
        "JScript",
        "\nstarted in:    Crasher (fx_crash.dll)\n"})
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
}
#endif

// A plug-in loaded from a private copy (as watch always loads it) is named
// in the report by the file it was made of, the one the developer knows.
TEST(CrashReport, APrivateCopyIsNamedByItsFile) {
  const testsupport::Finished run =
      RunXsisim({L"--private-copies", L"--plugin", fixtures::kCrash, L"run", L"CrashNull"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 70) << run.output;
  EXPECT_EQ(LineAfter(run.output, "fault at:      ").rfind(std::string(kCrashModule) + "+0x", 0),
            0u)
      << run.output;
  EXPECT_TRUE(HasFrameIn(run.output, "CrashNull_Execute", 0)) << run.output;
  EXPECT_EQ(run.output.find(".~"), std::string::npos) << run.output;
}

TEST(CrashReport, ACommandPastTheTimeoutIsReportedAndEnded) {
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"1", L"--plugin", fixtures::kCrash, L"run", L"HangForever"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kTimeoutStatus) << run.output;
  EXPECT_NE(run.output.find(
                "==== plug-in code timed out ====\nstill running after 1.0 s (the call timeout)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("while running: HangForever_Execute of plug-in FxCrash"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(LineAfter(run.output, "running at:    ").rfind(std::string(kCrashModule) + "+0x", 0),
            0u)
      << run.output;
  EXPECT_TRUE(HasFrameIn(run.output, "HangForever_Execute", 0)) << run.output;
  EXPECT_NE(run.output.find(FaultLine("hang")), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The process ends with status 124: plug-in code ran past its time."),
            std::string::npos)
      << run.output;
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
  for (const wchar_t* bad :
       {L"0", L"-1", L"soon", L"1s", L"1e-10", L"0.0009", L"86401", L"1e10", L"nan", L"inf"}) {
    const testsupport::Finished run = RunXsisim({L"--timeout", bad, L"plugins"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 2) << xsisim::Utf8(bad) << "\n" << run.output;
    EXPECT_NE(run.output.find("--timeout takes a number of seconds from 0.001 (a millisecond) to "
                              "86400 (a day)"),
              std::string::npos)
        << run.output;
  }
  // The range's ends are in it.
  for (const wchar_t* good : {L"0.001", L"86400"}) {
    const testsupport::Finished run = RunXsisim({L"--timeout", good, L"plugins"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 0) << xsisim::Utf8(good) << "\n" << run.output;
  }
}

// What a plug-in says as xsisim shuts down reaches the user, and an error
// logged then fails a --strict run.
// Calls nested deeper than the report notes: the outermost ones are named,
// down to the command that began them, and the rest are counted.
TEST(CrashReport, CallsNestedPastWhatTheReportNotesAreCounted) {
  const testsupport::Finished run = RunXsisim(
      {L"--no-installed-plugins", L"--plugin", fixtures::kNested, L"run", L"NestedStart"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kCrashStatus) << run.output;
  // NestedStart_Execute and 300 NestedProp_Define: 256 noted, 45 counted.
  size_t calledFrom = 0, last = std::string::npos;
  for (size_t at = run.output.find("\ncalled from:   "); at != std::string::npos;
       at = run.output.find("\ncalled from:   ", at + 1))
    ++calledFrom, last = at;
  EXPECT_EQ(calledFrom, 255u) << run.output;
  EXPECT_EQ(
      LineAfter(run.output, "while running: ").rfind("NestedProp_Define of plug-in FxNested", 0),
      0u)
      << run.output;
  ASSERT_NE(last, std::string::npos) << run.output;
  const std::string outermost = "\ncalled from:   NestedStart_Execute of plug-in FxNested (";
  EXPECT_EQ(run.output.compare(last, outermost.size(), outermost), 0)
      << run.output.substr(last, 200);
  EXPECT_NE(run.output.find("\n               (and 45 calls more, not noted)\n"), std::string::npos)
      << run.output;
}

#if !defined(_WIN32)
// A fatal signal while no plug-in code runs is not the plug-in's: no report,
// and the process ends by the signal as it did before the host caught any.
TEST(CrashReport, AFaultOutsidePlugInCodeIsNotThePlugInsOwn) {
  // No core file of it anywhere: the limit passes to the program.
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  testsupport::Child xsisim({kXsisim, L"--no-installed-plugins", L"--plugin", fixtures::kCrash,
                             L"--plugin", fixtures::kTovarin, L"page"});
  ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
  // The page is drawn: the session waits for its next line, in the host's
  // own code.
  ASSERT_TRUE(xsisim.WaitFor("[    run    ]")) << xsisim.Failure() << "\n" << xsisim.Output();
  xsisim.Send(SIGSEGV);
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status.has_value()) << xsisim.Failure() << "\n" << xsisim.Output();
  // The signal's own end (-1), or a sanitizer's when its handler came
  // before the host's: never the status of a plug-in's crash.
  EXPECT_NE(*status, 0) << xsisim.Output();
  EXPECT_NE(*status, xsisim::kCrashStatus) << xsisim.Output();
  EXPECT_EQ(xsisim.Output().find("==== plug-in code"), std::string::npos) << xsisim.Output();
}

// Plug-in code that blocks the timeout's signal on the host's thread cannot
// be stopped where it runs: past the bound the watchdog says so and ends the
// process itself, some 20 s after the signal it sent went untaken.
TEST(CrashReport, ACallThatBlocksTheTimeoutsSignalStillEndsAtTheTimeout) {
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"1", L"--plugin", fixtures::kStubborn, L"run", L"StubbornDeaf"},
                std::chrono::seconds(90));
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, xsisim::kTimeoutStatus) << run.output;
  EXPECT_NE(run.output.find("==== plug-in code timed out ====\nwhile running: StubbornDeaf_Execute "
                            "of plug-in FxStubborn"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("(the host's thread took no signal: no backtrace)\n"),
            std::string::npos)
      << run.output;
}
#endif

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
