// Waits with a deadline: programs the tests start, on POSIX and on Windows.
#include "deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "xsisim/control.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

using namespace cli;  // xsisim's parts under test

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of the time, in whole milliseconds, never below 0.
long long Left(Clock::time_point deadline) {
  // The cast drops the fraction, so 2.7 ms left counts as 2, and anything under 1 ms already
  // counts as 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return std::max<long long>(0, left);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string InWords(std::chrono::milliseconds time) {
  // 30000 ms gives "30 s" and 1500 ms stays "1500 ms", so no fraction is ever rounded away.
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

void EndStuckTest(const std::string& what) {
  // Null when no test is running; the message then leaves the name out.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(
      stderr, "\n[  FAILED  ] %s%s%s: %s; the test cannot go on, so the program ends here\n",
      test ? test->test_suite_name() : "", test ? "." : "", test ? test->name() : "", what.c_str());
  // _Exit flushes no stdio buffers and runs no destructors, so what was printed so far must be
  // pushed out by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

Child::Child(const std::vector<std::wstring>& args) {
  std::vector<std::string> argv;
  for (const std::wstring& arg : args) {
    argv.push_back(xsisim::Utf8(arg));
    // Joined with plain spaces and no quoting: good for messages, not for starting the program
    // again.
    command_ += (command_.empty() ? "" : " ") + argv.back();
  }
  if (args.empty()) {
    failure_ = "no program to start";
    return;
  }
  os::Options options;
  options.in = os::Stream::kPipe;
  options.out = os::Stream::kPipe;
  // Standard error joins the output stream, so reading kOutput alone in ReadMore() gets both.
  options.err = os::Stream::kWithOutput;
  // A group (a job) of its own, so that a kill reaches what the program
  // started; and it goes when the test does.
  options.ownGroup = true;
  options.diesWithParent = true;
  os::StartFailure failure;
  if (!process_.Start(argv, options, failure)) {
    failure_ = failure.step == os::StartFailure::Step::kPipes
                   ? "no pipes for " + command_
                   : "could not start " + command_ + failure.reason;
    return;
  }
  started_ = true;
}

Child::~Child() { Kill(); }

bool Child::Type(const std::string& text) { return process_.Write(text.data(), text.size()); }

void Child::CloseInput() { process_.CloseInput(); }

#if !defined(_WIN32)
void Child::Send(int signal) {
  // Once the program has been waited for, the system may give its id to another process, which the
  // signal would then hit.
  if (started_ && !ended_) kill(static_cast<pid_t>(process_.Id()), signal);
}
#endif

Child::Read Child::ReadMore(Clock::time_point deadline) {
  // A program that never started counts as ended output, so WaitFor() returns at once instead of
  // using up its time.
  if (!started_ || outputEnded_) return Read::kEnded;
  char buffer[4096];
  const long n = process_.ReadWithin(os::Process::From::kOutput, buffer, sizeof buffer,
                                     std::chrono::milliseconds(Left(deadline)));
  if (n < 0) return Read::kLate;
  if (n == 0) {
    outputEnded_ = true;  // every writer has closed its end
    return Read::kEnded;
  }
  output_.append(buffer, static_cast<size_t>(n));
  return Read::kMore;
}

// The whole output from that position is searched again after each read, so a text split over two
// reads is still found, and one that came earlier needs no read at all.
bool Child::WaitFor(const std::string& text, std::size_t from, std::chrono::milliseconds within) {
  // One deadline covers all the reads: output that trickles in does not prolong the wait.
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    if (output_.find(text, std::min(from, output_.size())) != std::string::npos) return true;
    switch (ReadMore(deadline)) {
      case Read::kMore:
        break;
      case Read::kEnded:
        failure_ = "the output of " + command_ + " ended without " + Quoted(text);
        return false;
      case Read::kLate:
        failure_ =
            "no " + Quoted(text) + " in the output of " + command_ + " within " + InWords(within);
        return false;
    }
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds within) {
  if (!started_) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + within;
  const std::string late = command_ + " did not end within " + InWords(within) + "; killed";
  // The output is drained before the exit is awaited, since a program blocked on a full pipe would
  // never exit. Both share the deadline: with 30 s, output that ends after 28 s leaves 2 s for the
  // exit.
  while (!outputEnded_) {
    if (ReadMore(deadline) == Read::kLate) {
      failure_ = late;
      Kill();
      return std::nullopt;
    }
  }
  const std::optional<os::Exit> exit = process_.Wait(std::chrono::milliseconds(Left(deadline)));
  if (!exit) {
    failure_ = late;
    Kill();
    return std::nullopt;
  }
  // Set for a lost program too, so that neither Kill() nor Send() touches its id afterwards.
  ended_ = true;
  switch (exit->how) {
    case os::Exit::How::kExited:
      return exit->code;
    case os::Exit::How::kSignaled:
      return -1;
    case os::Exit::How::kLost:
      break;
  }
  failure_ = "lost " + command_ + " (waited for elsewhere)";
  return std::nullopt;
}

void Child::Kill() {
  if (!started_ || ended_) return;
  process_.Kill();
  // Bounded: a kill that does not end it must not hang the test either.
  process_.Wait(std::chrono::seconds(10));
  // Set even when the bounded wait ran out, so the destructor does not kill and wait a second
  // time.
  ended_ = true;
}

Finished RunToEnd(const std::vector<std::wstring>& args, std::chrono::milliseconds within) {
  Finished finished;
  Child child(args);
  finished.started = child.Started();
  if (!finished.started) {
    finished.failure = child.Failure();
    return finished;
  }
  // Must come before the wait: a program that reads its input to the end would otherwise sit there
  // until the deadline.
  child.CloseInput();
  const std::optional<int> status = child.Wait(within);
  finished.ended = status.has_value();
  // A program killed at the deadline gets -1 as well; ended tells it from a death by a signal.
  finished.status = status.value_or(-1);
  finished.output = child.Output();
  finished.failure = child.Failure();
  return finished;
}

}  // namespace testsupport
