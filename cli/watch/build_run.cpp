// The build watch runs: its process and its output.
#include "watch/build_run.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "os/process.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace cli {

namespace {

// What of a build's output is kept: its first lines, each cut at a length;
// the rest is counted (and tallied for errors and warnings), so that a build
// that floods costs watch no more than this.
constexpr size_t kKeptLines = 1000;
constexpr size_t kLongestLine = 16 * 1024;
// The condensed lines a summary keeps.
constexpr size_t kSummaryLines = 20;
// The last lines kept, whatever came before them.
constexpr size_t kTailLines = 10;

}  // namespace

struct BuildRun::Impl {
  bool started = false, ended = false;
  int status = -1;
  bool stopped = false;
  std::thread reader;
  mutable std::mutex mutex;
  std::vector<std::string> lines;  // the first kKeptLines
  std::deque<std::string> tail;    // the last kTailLines
  Condensed summary;               // of every line
  std::string partial;             // the line under way, cut at kLongestLine
  bool cut = false;                // the line under way was cut
  bool outputEnded = false;
  os::Process process;

  void Line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Tally(summary, line, kSummaryLines);
    tail.push_back(line);
    if (tail.size() > kTailLines) tail.pop_front();
    if (lines.size() < kKeptLines) lines.push_back(std::move(line));
  }
  void Take(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const char* end = data + size; data < end;) {
      const char* newline = std::find(data, end, '\n');
      const size_t room = kLongestLine - std::min(kLongestLine, partial.size());
      const size_t piece = static_cast<size_t>(newline - data);
      partial.append(data, std::min(piece, room));
      cut = cut || piece > room;
      if (newline == end) break;
      Line(std::move(partial));
      partial.clear();
      cut = false;
      data = newline + 1;
    }
  }
  void Read() {
    char buffer[4096];
    for (long n; (n = process.Read(os::Process::From::kOutput, buffer, sizeof buffer)) > 0;)
      Take(buffer, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex);
    if (!partial.empty()) Line(std::move(partial));
    partial.clear();
    outputEnded = true;
  }
  // Once it has ended: its output read to the end, its pipe closed.
  void Finish(const os::Exit& exit) {
    status = exit.how == os::Exit::How::kExited && !stopped ? exit.code : -1;
    ended = true;
    if (reader.joinable()) reader.join();
    process.Close();
  }
};

BuildRun::BuildRun() : impl_(std::make_unique<Impl>()) {}

BuildRun::~BuildRun() { Stop(); }

bool BuildRun::Start(const std::string& command, std::string& why) {
  Impl& c = *impl_;
  os::Options options;
  options.in = os::Stream::kNull;
  options.out = os::Stream::kPipe;
  options.err = os::Stream::kWithOutput;
  // A process group (a job) of its own: a stop ends what it started too, and
  // the terminal's Ctrl-C comes to watch alone.
  options.ownGroup = true;
  options.ownConsoleGroup = true;
  os::StartFailure failure;
  if (!c.process.StartShell(command, options, failure)) {
    switch (failure.step) {
      case os::StartFailure::Step::kPipes:
        why = "no pipe for the build" + failure.reason;
        break;
      case os::StartFailure::Step::kStart:
        why = "cannot start the build" + failure.reason;
        break;
      case os::StartFailure::Step::kRun:
        why = "cannot run the shell for the build" + failure.reason;
        break;
    }
    return false;
  }
  c.started = true;
  c.reader = std::thread([&c] { c.Read(); });
  return true;
}

bool BuildRun::Ended(int& status) {
  Impl& c = *impl_;
  if (!c.started) return false;
  if (!c.ended) {
    // Seen ended, what it started is ended too: then its output ends.
    const std::optional<os::Exit> exit = c.process.Wait(std::chrono::milliseconds(0));
    if (!exit) return false;
    c.Finish(*exit);
  }
  status = c.status;
  return true;
}

void BuildRun::Stop() {
  Impl& c = *impl_;
  if (!c.started || c.ended) return;
  c.stopped = true;
  c.process.Kill();
  c.Finish(c.process.Wait());
}

std::vector<std::string> BuildRun::Lines() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lines;
}

Condensed BuildRun::Summary() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->summary;
}

std::vector<std::string> BuildRun::Tail() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return std::vector<std::string>(impl_->tail.begin(), impl_->tail.end());
}

std::string BuildAdvice(int status) {
#if defined(_WIN32)
  // cmd's status for a command it found no program for.
  constexpr int kNotFound = 9009;
  if (status != kNotFound) return std::string();
  // Wine's own export: a Windows program under Wine, whose cmd starts a
  // Linux program (if at all) without its output or its exit status.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine)
    return "cmd found no program of the command's name (exit status 9009): give its full path, "
           "or put its folder on PATH";
  return "cmd found no program of the command's name (exit status 9009). Under Wine, cmd runs "
         "Windows programs only, so a Linux build (cmake, make, ninja) cannot run from here: run "
         "it on the Linux side (its own loop, or an editor's build on save) and watch the file "
         "it writes without --build, which reloads each build that lands (docs/windows.md)";
#else
  (void)status;
  return std::string();
#endif
}

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A word in the text, not a part of another ("errors.cpp" is no error).
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + word.size();
    const bool after = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
  }
  return false;
}

// A line make writes of itself: "make[2]: *** [x.o] Error 1", "gmake: ...",
// "/usr/bin/mingw32-make.exe: ...", or a bare "*** ...".
bool MakesOwn(const std::string& lower) {
  if (lower.rfind("***", 0) == 0) return true;
  const size_t colon = lower.find(": ");  // not a drive's colon (C:/...)
  if (colon == std::string::npos) return false;
  std::string program = lower.substr(0, colon);
  const size_t bracket = program.find('[');
  if (bracket != std::string::npos) program.erase(bracket);
  const size_t slash = program.find_last_of("/\\");
  if (slash != std::string::npos) program.erase(0, slash + 1);
  if (program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0)
    program.erase(program.size() - 4);
  return program.size() >= 4 && program.compare(program.size() - 4, 4, "make") == 0 &&
         program.find(' ') == std::string::npos;
}

}  // namespace

void Tally(Condensed& out, const std::string& line, size_t limit) {
  const std::string lower = Lower(line);
  const bool error = lower.find("error:") != std::string::npos ||
                     lower.find("undefined reference") != std::string::npos ||
                     HasWord(lower, "error") || HasWord(lower, "fatal");
  const bool warning =
      !error && (lower.find("warning:") != std::string::npos || HasWord(lower, "warning"));
  if (!error && !warning) return;
  // make's and ninja's closing words count no error of their own: make's
  // "*** ... Error 2" under any of its names (make, gmake, mingw32-make,
  // a path to one, with its level in brackets), ninja's "FAILED:".
  const bool echo =
      MakesOwn(lower) || lower.rfind("ninja:", 0) == 0 || lower.rfind("failed:", 0) == 0;
  if (error && !echo) ++out.errors;
  if (warning) ++out.warnings;
  if (out.lines.size() < limit)
    out.lines.push_back(line);
  else
    ++out.more;
}

Condensed Condense(const std::vector<std::string>& output, size_t limit) {
  Condensed out;
  for (const std::string& line : output) Tally(out, line, limit);
  return out;
}

}  // namespace cli
