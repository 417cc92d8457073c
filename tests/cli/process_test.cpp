// Another program started, killed and waited for (os/process.h): how a start
// fails, how a program ends, what a kill or an end takes with it, a wait's
// deadline, and the pipes. Each wait has a deadline, so a fault fails a test.
#include "os/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "fixture_paths.h"
#include "xsisim/control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>

#include <fstream>
#endif

using namespace cli;  // xsisim's parts under test

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using os::Exit;
using os::Process;
using os::StartFailure;
using os::Stream;

const std::string kHelper = PROCESS_HELPER;

std::vector<std::string> Helper(std::vector<std::string> args) {
  args.insert(args.begin(), kHelper);
  return args;
}

std::string Text(Exit::How how) {
  switch (how) {
    case Exit::How::kExited:
      return "exited";
    case Exit::How::kSignaled:
      return "signaled";
    case Exit::How::kLost:
      return "lost";
  }
  return "?";
}

// Its output up to the end or a newline, within the deadline.
std::string FirstLine(Process& process, Process::From from = Process::From::kOutput) {
  std::string text;
  const Clock::time_point deadline = Clock::now() + testsupport::kDeadline;
  char c;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (process.ReadWithin(from, &c, 1, std::max(left, milliseconds(0))) <= 0) break;
    text += c;
  }
  return text;
}

// Its output to the end, within the deadline.
std::string AllOf(Process& process, Process::From from) {
  std::string text;
  const Clock::time_point deadline = Clock::now() + testsupport::kDeadline;
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    const long n = process.ReadWithin(from, buffer, sizeof buffer, std::max(left, milliseconds(0)));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// True once the process of that id has gone (a zombie counts as gone)
// within the time.
bool GoneWithin(long id, milliseconds within) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!h) return true;
  const bool gone = WaitForSingleObject(h, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
#else
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state) || state == "Z") return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
#endif
}

void KillById(long id) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
  if (h) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
#else
  kill(static_cast<pid_t>(id), SIGKILL);
#endif
}

// Waits within the deadline; a process still running then fails the test.
Exit Ended(Process& process) {
  const std::optional<Exit> exit = process.Wait(testsupport::kDeadline);
  if (!exit) {
    ADD_FAILURE() << "the program did not end within "
                  << testsupport::InWords(testsupport::kDeadline);
    process.Kill();
    return process.Wait();
  }
  return *exit;
}

TEST(ProcessTest, StartFailureSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string reason;  // in the failure's reason
  };
  const std::string folder = xsisim::Utf8(fixtures::kFixtureDir);
  const Case cases[] = {
#if defined(_WIN32)
    {"no such file", {folder + "/no-such-program.exe"}, " (error "},
    {"a folder", {folder}, " (error "},
#else
    {"no such file", {folder + "/no-such-program"}, std::strerror(ENOENT)},
    {"a folder", {folder}, std::strerror(EACCES)},
#endif
    {"no program", {}, "no program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process process;
    StartFailure failure;
    EXPECT_FALSE(process.Start(c.argv, os::Options{}, failure));
    EXPECT_FALSE(process.Started());
    EXPECT_EQ(failure.step, StartFailure::Step::kRun);
    EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
  }
}

TEST(ProcessTest, SaysHowItEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // empty: the shell line
    std::string line;
    bool kill;
    Exit::How how;
    int code;
  };
  const Case cases[] = {
    {"its exit status", Helper({"exit", "3"}), "", false, Exit::How::kExited, 3},
    {"a shell line's exit status", {}, "exit 5", false, Exit::How::kExited, 5},
#if defined(_WIN32)
    {"killed", Helper({"sleep"}), "", true, Exit::How::kExited, 1},
#else
    {"killed", Helper({"sleep"}), "", true, Exit::How::kSignaled, SIGKILL},
    {"ended by a signal", Helper({"raise"}), "", false, Exit::How::kSignaled, SIGTERM},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process process;
    StartFailure failure;
    os::Options options;
    options.ownGroup = true;
    const bool started = c.argv.empty() ? process.StartShell(c.line, options, failure)
                                        : process.Start(c.argv, options, failure);
    ASSERT_TRUE(started) << failure.reason;
    EXPECT_GT(process.Id(), 0);
    if (c.kill) process.Kill();
    const Exit exit = Ended(process);
    EXPECT_EQ(Text(exit.how), Text(c.how));
    EXPECT_EQ(exit.code, c.code);
    // Asked again, the same.
    EXPECT_EQ(process.Wait().code, c.code);
  }
}

TEST(ProcessTest, WhatItStartedGoesWithIt) {
  struct Case {
    const char* name;
    bool ownGroup;
    bool kill;  // else it ends by itself
    bool gone;  // what it started
  };
  const Case cases[] = {
      {"a kill of its group", true, true, true},
      {"its own end, with a group", true, false, true},
      {"its own end, without a group", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process process;
    StartFailure failure;
    os::Options options;
    options.out = Stream::kPipe;
    options.ownGroup = c.ownGroup;
    ASSERT_TRUE(process.Start(Helper({"start", c.kill ? "stay" : "end"}), options, failure))
        << failure.reason;
    const std::string line = FirstLine(process);
    const long sleeper = std::atol(line.c_str());
    ASSERT_GT(sleeper, 0) << "no id in \"" << line << "\"";
    if (c.kill) process.Kill();
    Ended(process);
    // What stays is looked at for a moment; what goes, within the deadline.
    EXPECT_EQ(GoneWithin(sleeper, c.gone ? testsupport::kDeadline : milliseconds(300)), c.gone);
    KillById(sleeper);
  }
}

TEST(ProcessTest, AWaitEndsAtItsDeadline) {
  Process process;
  StartFailure failure;
  ASSERT_TRUE(process.Start(Helper({"sleep"}), os::Options{}, failure)) << failure.reason;
  const Clock::time_point before = Clock::now();
  EXPECT_FALSE(process.Wait(milliseconds(200)).has_value());
  const auto waited = Clock::now() - before;
  EXPECT_GE(waited, milliseconds(200));
  EXPECT_LT(waited, testsupport::kDeadline);
  EXPECT_FALSE(process.Wait(milliseconds(0)).has_value()) << "a look while it runs";
  process.Kill();
  Ended(process);
}

TEST(ProcessTest, PipesCarryItsStreams) {
  struct Case {
    const char* name;
    Stream err;
    std::string out, error;  // what comes on each pipe
  };
  const Case cases[] = {
      {"standard error apart", Stream::kPipe, "to out", "to err"},
      {"standard error with the output", Stream::kWithOutput, "to outto err", ""},
      {"standard error dropped", Stream::kNull, "to out", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process process;
    StartFailure failure;
    os::Options options;
    options.in = Stream::kNull;
    options.out = Stream::kPipe;
    options.err = c.err;
    ASSERT_TRUE(process.Start(Helper({"say", "to out", "to err"}), options, failure))
        << failure.reason;
    // Standard error is written last: once it has ended, so has the output.
    const std::string error = c.err == Stream::kPipe ? AllOf(process, Process::From::kError) : "";
    EXPECT_EQ(AllOf(process, Process::From::kOutput), c.out);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Ended(process).code, 0);
  }
}

TEST(ProcessTest, WritesReachItsInputAndFailOnceItHasGone) {
  Process process;
  StartFailure failure;
  os::Options options;
  options.in = Stream::kPipe;
  options.out = Stream::kPipe;
  ASSERT_TRUE(process.Start(Helper({"echo"}), options, failure)) << failure.reason;
  const std::string text = "a line\nand more";
  EXPECT_TRUE(process.Write(text.data(), text.size()));
  process.CloseInput();
  EXPECT_EQ(AllOf(process, Process::From::kOutput), text);
  EXPECT_EQ(Ended(process).code, 0);

  Process gone;
  ASSERT_TRUE(gone.Start(Helper({"exit", "0"}), options, failure)) << failure.reason;
  Ended(gone);
  // Past what a pipe holds: the write must find no reader, and this test
  // must go on (no SIGPIPE).
  const std::string lot(1 << 20, 'x');
  EXPECT_FALSE(gone.Write(lot.data(), lot.size()));
}

}  // namespace
