// xsisim's test action: the cases in their child hosts, golden files, and
// the reports.
#include "test/tests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

#include "child/supervisor.h"
#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace {

using nlohmann::json;
using xsisim::Utf8;
using xsisim::Wide;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Past a step's timeout the host reports the code still running and ends;
// the supervisor waits this much longer for that report before it kills the
// child itself (a host without the timeout, a child stuck outside plug-in
// code).
// Longer than the host's own bound on writing its report (the Windows
// walker's 15 s for a backtrace, which a loaded machine under Wine nears).
constexpr double kReportGrace = 30;
// A child's start (the host, the plug-ins of the folders) before its first
// step, bounded apart from the steps.
constexpr double kStartAllowance = 60;

fs::path PathOf(const std::string& utf8) {
#if defined(_WIN32)
  return fs::path(Wide(utf8));
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Of(const fs::path& path) {
#if defined(_WIN32)
  return Utf8(path.wstring());
#else
  return path.string();
#endif
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

}  // namespace

std::string TestLanguage(const std::string& path) {
  const std::string ext = Utf8Of(PathOf(path).extension());
  if (ext == ".py") return "Python";
  if (ext == ".js") return "JScript";
  if (ext == ".vbs") return "VBScript";
  return "";
}

bool FindTestFiles(const std::vector<std::string>& paths, std::vector<std::string>& files,
                   std::string& why) {
  for (const std::string& given : paths) {
    const fs::path path = PathOf(given);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<std::string> found;
      fs::recursive_directory_iterator it(path, error), end;
      for (; !error && it != end; it.increment(error)) {
        const std::string name = Utf8Of(it->path().filename());
        if (it->is_directory(error)) {
          if (StartsWith(name, ".")) it.disable_recursion_pending();
          continue;
        }
        if (StartsWith(name, "test_") && !TestLanguage(name).empty())
          found.push_back(Utf8Of(it->path().lexically_normal()));
      }
      if (error) {
        why = "cannot read the folder " + Printable(given) + ": " + error.message();
        return false;
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path, error)) {
      if (TestLanguage(given).empty()) {
        why = Printable(given) + " is not a test file: the extension must be .py, .js or .vbs";
        return false;
      }
      files.push_back(given);
    } else {
      why = "no such file or folder: " + Printable(given);
      return false;
    }
  }
  return true;
}

// ---- In the child host -------------------------------------------------------------

namespace {

// Runs the file's text in this host after the case's plug-ins load. False,
// with why, when a plug-in did not load or the file failed as it ran.
bool LoadAndRun(const TestOptions& options, const std::string& file, const std::string& language,
                std::string& why) {
  XSI::Application app;
  supervisor::SendToParent(protocol::CaseStep{"load"});
  for (const std::string& plugin : options.plugins)
    if (!app.LoadPlugin(Wide(plugin).c_str()).IsValid()) {
      why = "the plug-in " + plugin + " did not load";
      // The host logged why, as an error.
      const std::vector<xsisim::LogEntry>& log = xsisim::LogEntries();
      for (auto e = log.rbegin(); e != log.rend(); ++e)
        if (e->severity == XSI::siErrorMsg) {
          why += ": " + Utf8(e->text);
          break;
        }
      return false;
    }
  std::string text;
  if (!ReadFile(file, text)) {
    why = "cannot read " + file;
    return false;
  }
  // The case's log starts here: what the plug-ins said as they loaded names
  // the build's folders.
  xsisim::ClearLog();
  supervisor::SendToParent(protocol::CaseStep{"file"});
  const XSI::CScriptErrorDescriptor ran =
      app.ExecuteScriptCode(Wide(text).c_str(), Wide(language).c_str());
  if (!ran.GetStatus().Succeeded()) {
    why = "the file failed as it ran: " + cli::Text(ran.GetDescription());
    return false;
  }
  return true;
}

bool HasEngine(const std::string& language) {
  for (const std::wstring& name : xsisim::EngineLanguages())
    if (Utf8(name) == language) return true;
  return false;
}

json LogJson() {
  json log = json::array();
  for (const xsisim::LogEntry& e : xsisim::LogEntries())
    log.push_back({{"severity", e.severity}, {"text", Utf8(e.text)}});
  return log;
}

}  // namespace

int RunInChild(const TestOptions& options) {
  // The case's log goes to its supervisor in messages; standard error is
  // left to a crash or timeout report.
  xsisim::SetLogSink(nullptr);
  const bool listing = !options.listFile.empty();
  const std::string file = listing ? options.listFile : options.caseFile;
  const std::string language = TestLanguage(file);
  if (listing) {
    protocol::TestCases cases;
    std::string why;
    if (!HasEngine(language)) {
      cases.skipped = "this build has no " + language + " engine";
    } else if (!LoadAndRun(options, file, language, why)) {
      cases.error = why;
    } else {
      for (const std::wstring& name : xsisim::ScriptFunctions(Wide(language)))
        if (StartsWith(Utf8(name), "test")) cases.names.push_back(Utf8(name));
    }
    supervisor::SendToParent(cases);
    return 0;
  }
  protocol::CaseEnded ended;
  const Clock::time_point start = Clock::now();
  std::string why;
  const std::wstring lang = Wide(language);
  // A failed step's message: the engine's, as it raised it.
  const auto call = [&](const std::string& step, const std::string& function) {
    supervisor::SendToParent(protocol::CaseStep{step});
    const xsisim::ScriptCall result = xsisim::CallScriptFunction(lang, Wide(function));
    if (!result.status.Succeeded()) {
      ended.failure = (step == "case" ? "" : step + " failed: ") + Utf8(result.error);
      return false;
    }
    if (step == "case" && !result.value.IsEmpty()) {
      ended.returned = true;
      ended.value = cli::Text(result.value.GetAsText());
    }
    return true;
  };
  if (!LoadAndRun(options, file, language, why)) {
    ended.failure = why;
  } else {
    const std::vector<std::wstring> functions = xsisim::ScriptFunctions(lang);
    const auto defines = [&functions](const wchar_t* name) {
      return std::find(functions.begin(), functions.end(), name) != functions.end();
    };
    if (!defines(L"setup") || call("setup", "setup")) {
      const bool passed = call("case", options.caseName);
      // A teardown runs after the case however the case ended; its own
      // failure fails a case that passed.
      if (defines(L"teardown")) {
        const std::string failure = ended.failure;
        if (call("teardown", "teardown") || !passed) ended.failure = failure;
      }
    }
  }
  ended.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ended.log = LogJson();
  // An error logged fails the case, as --strict judges a run.
  if (ended.failure.empty())
    for (const json& entry : ended.log)
      if (entry.value("severity", 0) == XSI::siErrorMsg) {
        ended.failure = "it logged an error: " + entry.value("text", std::string());
        break;
      }
  ended.passed = ended.failure.empty();
  supervisor::SendToParent(ended);
  return 0;
}

// ---- Golden files ------------------------------------------------------------------

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// The same folder as the host may have written it.
std::vector<std::string> FolderSpellings(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  const fs::path absolute = fs::absolute(PathOf(folder), error);
  for (const fs::path& p : {absolute, fs::weakly_canonical(absolute, error)}) {
    std::string text = Utf8Of(p);
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (text.empty()) continue;
    out.push_back(text);
    std::string slashes = text;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    out.push_back(slashes);
    std::string backslashes = text;
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    out.push_back(backslashes);
  }
  // The longest first, so that one spelling never leaves a piece of another.
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// What differs from run to run: addresses and timing figures.
std::string Steady(std::string text, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    ReplaceAll(text, folder + "/", "");
    ReplaceAll(text, folder + "\\", "");
    ReplaceAll(text, folder, ".");
  }
  // Not a status code (0x80004005): those say what failed, every time.
  static const std::regex address("0x(?![8Cc][0-9a-fA-F]{7}\\b)[0-9a-fA-F]{6,16}\\b");
  static const std::regex timing("[0-9]+(\\.[0-9]+)? ?(ms|us|ns|s)\\b");
  text = std::regex_replace(text, address, "0x?");
  text = std::regex_replace(text, timing, "? $2");
  return text;
}

}  // namespace

std::vector<std::string> GoldenLines(const json& log, bool returned, const std::string& value,
                                     const std::string& folder) {
  const std::vector<std::string> folders = FolderSpellings(folder);
  std::vector<std::string> lines;
  for (const json& entry : log)
    lines.push_back(std::string("// ") + cli::SeverityName(entry.value("severity", 0)) + " : " +
                    Printable(Steady(entry.value("text", std::string()), folders)));
  if (returned) lines.push_back("=> " + Printable(Steady(value, folders)));
  return lines;
}

std::string GoldenPath(const std::string& testFile) { return testFile + ".expected"; }

namespace {
const char kCaseMark[] = "== ";
}

std::vector<std::pair<std::string, std::vector<std::string>>> ParseGolden(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> cases;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, kCaseMark))
      cases.push_back({line.substr(sizeof kCaseMark - 1), {}});
    else if (!cases.empty())
      cases.back().second.push_back(line);
  }
  return cases;
}

std::string WriteGolden(
    const std::string& testFile,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& cases) {
  std::string out = "# The recorded output of each case of " + cli::BaseName(testFile) +
                    ": its log, then its return value (\"=> \"). xsisim test --record writes it.\n";
  for (const auto& c : cases) {
    out += kCaseMark + c.first + "\n";
    for (const std::string& line : c.second) out += line + "\n";
  }
  return out;
}

std::string UnifiedDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a == b) return {};
  // The longest common subsequence, then the lines around it: one hunk with
  // every line, which a case's few lines read best as.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::ostringstream out;
  out << "--- expected\n+++ actual\n@@ -" << (n ? 1 : 0) << "," << n << " +" << (m ? 1 : 0) << ","
      << m << " @@\n";
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      out << " " << a[i++] << "\n";
      ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      out << "-" << a[i++] << "\n";
    } else {
      out << "+" << b[j++] << "\n";
    }
  }
  return out.str();
}

// ---- The supervisor ----------------------------------------------------------------

namespace {

enum class Status { kOk, kFail, kCrash, kHang, kSkip, kStopped };

const char* StatusWord(Status s) {
  switch (s) {
    case Status::kOk:
      return "ok";
    case Status::kFail:
      return "FAIL";
    case Status::kCrash:
      return "crash";
    case Status::kHang:
      return "hang";
    case Status::kSkip:
      return "skip";
    case Status::kStopped:
      return "stopped";
  }
  return "?";
}

// The same as JSON gives it: in lower case.
const char* StatusKey(Status s) { return s == Status::kFail ? "fail" : StatusWord(s); }

struct TestFile {
  std::string path;  // as found
  std::vector<std::string> cases;
  std::string skipped, error;  // the file's own outcome when it has no cases to run
  bool listed = false;
  supervisor::Ending ending;  // how its listing child ended, when it was lost
};

struct Result {
  size_t file = 0;
  std::string name;  // the case; empty for the file's own outcome
  Status status = Status::kOk;
  std::string message;  // why it did not pass (one or more lines)
  std::string golden;   // "match", "differs", "none", "recorded"; empty without a golden file
  std::string diff;
  std::vector<std::string> output;  // its lines as a golden file holds them
  json log = json::array();
  bool returned = false;
  std::string value;
  std::string report;  // the host's crash or timeout report
  double seconds = 0;
  bool ran = false;  // its child told its end (it can be recorded)
};

// Where the report's innermost frame is in the source ("/src/my.cpp:43"),
// when the module has debug information; empty otherwise.
std::string FaultLine(const std::string& report) {
  const size_t frame = report.find("\n  #0 ");
  if (frame == std::string::npos) return {};
  const size_t end = report.find('\n', frame + 1);
  const std::string line =
      report.substr(frame + 1, end == std::string::npos ? end : end - frame - 1);
  const size_t at = line.find(" at ");
  const size_t module = line.rfind(" (");
  if (at == std::string::npos || module == std::string::npos || module < at) return {};
  return line.substr(at + 4, module - at - 4);
}

// One child's run: started with the hidden options before the action, its
// messages handed to take, bounded by the step timeout from each step's
// start. The ending, its kind set to a hang when the supervisor had to
// kill it.
struct ChildRun {
  supervisor::Ending ending;
  bool killedForTime = false, stopped = false, started = true;
  std::string why;   // it could not start
  std::string step;  // the step that ran last
};

ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& before,
                  double timeout, const std::function<void(const json&)>& take) {
  ChildRun run;
  supervisor::Child child;
  if (!child.Start(supervisor::ChildArguments(before, args), run.why)) {
    run.started = false;
    return run;
  }
  Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(kStartAllowance + timeout));
  std::ostringstream ignored;
  for (;;) {
    if (supervisor::HeldStops() > 0) {
      run.stopped = true;
      child.Kill();
      return run;
    }
    if (Clock::now() > deadline) {
      run.killedForTime = true;
      child.Kill();
      return run;
    }
    json message;
    const auto got = child.Next(message, ignored, std::chrono::milliseconds(50));
    if (got == supervisor::Child::Got::kEnded) break;
    if (got != supervisor::Child::Got::kMessage) continue;
    protocol::CaseStep step;
    if (protocol::Read(message, step)) {
      run.step = step.step;
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(timeout + kReportGrace));
    }
    take(message);
  }
  run.ending = child.Wait();
  return run;
}

// Runs task(i) for i below count, jobs at once, each on a thread that takes
// no Ctrl-C (the main thread counts them).
void InParallel(size_t count, int jobs, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const size_t n = std::min(count, static_cast<size_t>(std::max(1, jobs)));
  for (size_t t = 0; t < n; ++t)
    threads.push_back(supervisor::QuietThread([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) {
        if (supervisor::HeldStops() > 0) return;
        task(i);
      }
    }));
  for (std::thread& thread : threads) thread.join();
}

std::string Indented(const std::string& text, const std::string& by) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += by + line + "\n";
  return out;
}

std::string Display(const TestFile& file, const Result& r) {
  return r.name.empty() ? file.path : file.path + "::" + r.name;
}

json ResultJson(const TestFile& file, const Result& r) {
  json out = {{"file", file.path},    {"case", r.name},       {"status", StatusKey(r.status)},
              {"seconds", r.seconds}, {"message", r.message}, {"log", r.log}};
  if (!r.golden.empty()) out["golden"] = r.golden;
  if (!r.diff.empty()) out["diff"] = r.diff;
  if (r.returned) out["value"] = r.value;
  if (!r.report.empty()) out["report"] = r.report;
  return out;
}

void PrintResult(const TestFile& file, const Result& r, bool asJson, std::ostream& out) {
  if (asJson) {
    out << cli::JsonLine(ResultJson(file, r)) << "\n" << std::flush;
    return;
  }
  std::string head = std::string(StatusWord(r.status));
  head.resize(std::max<size_t>(head.size(), 5), ' ');
  out << head << " " << Printable(Display(file, r));
  if (r.status != Status::kSkip) out << " (" << Seconds(r.seconds) << ")";
  if (r.status == Status::kOk && r.golden == "none") out << ": no recorded output";
  if (r.status == Status::kOk && r.golden == "recorded") out << ": recorded";
  if (r.status == Status::kSkip) out << ": " << r.message;
  out << "\n";
  if (r.status != Status::kOk && r.status != Status::kSkip) {
    out << Indented(PrintableLines(r.message), "    ");
    if (r.status == Status::kFail && r.diff.empty())
      for (const std::string& line : r.output)
        if (!StartsWith(line, "=> ")) out << "    | " << line << "\n";
    if (!r.diff.empty()) out << Indented(PrintableLines(r.diff), "    ");
  }
  out << std::flush;
}

// A case's text for the JUnit file: its output keeps its line breaks.
std::string CaseXml(const std::string& text) {
  return cli::XmlEscaped(text, cli::XmlControls::Shown);
}

std::string JUnit(const std::vector<TestFile>& files, const std::vector<Result>& results) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(3);
  size_t tests = 0, failures = 0, skipped = 0;
  double total = 0;
  for (const Result& r : results) {
    ++tests;
    total += r.seconds;
    if (r.status == Status::kSkip) ++skipped;
    if (r.status != Status::kOk && r.status != Status::kSkip) ++failures;
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites name=\"xsisim test\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"0\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n";
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<const Result*> mine;
    for (const Result& r : results)
      if (r.file == f) mine.push_back(&r);
    if (mine.empty()) continue;
    size_t fails = 0, skips = 0;
    double time = 0;
    for (const Result* r : mine) {
      time += r->seconds;
      if (r->status == Status::kSkip) ++skips;
      if (r->status != Status::kOk && r->status != Status::kSkip) ++fails;
    }
    const std::string suite = CaseXml(files[f].path);
    out << "  <testsuite name=\"" << suite << "\" tests=\"" << mine.size() << "\" failures=\""
        << fails << "\" errors=\"0\" skipped=\"" << skips << "\" time=\"" << time << "\">\n";
    for (const Result* r : mine) {
      out << "    <testcase classname=\"" << suite << "\" name=\""
          << CaseXml(r->name.empty() ? cli::BaseName(files[f].path) : r->name) << "\" time=\""
          << r->seconds << "\">\n";
      const std::string first = r->message.substr(0, r->message.find('\n'));
      if (r->status == Status::kSkip) {
        out << "      <skipped message=\"" << CaseXml(first) << "\"/>\n";
      } else if (r->status != Status::kOk) {
        out << "      <failure type=\"" << StatusKey(r->status) << "\" message=\"" << CaseXml(first)
            << "\">" << CaseXml(r->message + "\n" + r->diff) << "</failure>\n";
      }
      std::string log;
      for (const std::string& line : r->output) log += line + "\n";
      if (!log.empty()) out << "      <system-out>" << CaseXml(log) << "</system-out>\n";
      if (!r->report.empty())
        out << "      <system-err>" << CaseXml(r->report) << "</system-err>\n";
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
  return out.str();
}

// A case whose child was lost: how, in words that name the callback.
void Lost(const ChildRun& run, double timeout, Result& r) {
  r.report = run.ending.report;
  const std::string where = supervisor::WhileRunning(run.ending.report);
  if (run.killedForTime || run.ending.how == supervisor::Ending::How::kTimedOut) {
    r.status = Status::kHang;
    // The host's own figure when it reported, else the supervisor's bound,
    // written as the host writes it (one decimal), so that a line reads
    // alike whichever said it.
    char bound[32];
    std::snprintf(bound, sizeof bound, "%.1f s", timeout);
    std::string after = bound;
    const size_t said = r.report.find("still running after ");
    if (said != std::string::npos) {
      const size_t from = said + std::string("still running after ").size();
      after =
          r.report.substr(from, r.report.find_first_of(" \n", r.report.find(' ', from) + 1) - from);
    }
    r.message = "hung: still running after " + after +
                (where.empty() ? (run.step.empty() ? std::string() : " (in its " + run.step + ")")
                               : ": " + where);
  } else if (run.ending.how == supervisor::Ending::How::kExited && !run.started) {
    r.status = Status::kFail;
    r.message = "the host could not start: " + run.why;
  } else {
    r.status = run.ending.how == supervisor::Ending::How::kExited ? Status::kFail : Status::kCrash;
    const std::string fault = FaultLine(run.ending.report);
    r.message = run.ending.What() + (where.empty() ? std::string() : ": " + where) +
                (fault.empty() ? std::string() : ", at " + fault) +
                (run.ending.reported ? " (its report is on standard error)" : "");
  }
}

}  // namespace

int SuperviseTests(const std::vector<std::string>& args, const TestOptions& options,
                   double globalTimeout, std::ostream& out) {
  std::vector<std::string> paths;
  std::string why;
  if (!FindTestFiles(options.paths, paths, why)) {
    std::cerr << "xsisim: test: " << why << "\n";
    return 2;
  }
  if (paths.empty()) {
    std::cerr << "xsisim: test: no test files (test_*.py, test_*.js, test_*.vbs) in";
    for (const std::string& p : options.paths) std::cerr << " " << Printable(p);
    std::cerr << "\n";
    return 2;
  }
  // Ctrl-C is counted and reaches no child: every child is stopped here.
  supervisor::ForwardStops();
  supervisor::HoldStops(true);
  const double timeout = options.timeout > 0
                             ? options.timeout
                             : (globalTimeout > 0 ? globalTimeout : supervisor::kChildTimeout);
  char timeoutText[32];
  std::snprintf(timeoutText, sizeof timeoutText, "%g", timeout);
  int jobs = options.jobs;
  if (jobs <= 0) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  std::vector<TestFile> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) files[i].path = paths[i];

  // First the cases of each file, each listed by a host that ran it.
  InParallel(files.size(), jobs, [&](size_t i) {
    TestFile& f = files[i];
    const ChildRun run = RunChild(args, {"-q", "--timeout", timeoutText, "--test-list", f.path},
                                  timeout, [&f](const json& message) {
                                    protocol::TestCases cases;
                                    if (!protocol::Read(message, cases)) return;
                                    f.listed = true;
                                    f.cases = cases.names;
                                    f.skipped = cases.skipped;
                                    f.error = cases.error;
                                  });
    if (!f.listed) {
      Result lost;
      Lost(run, timeout, lost);
      f.error = lost.message;
      f.ending = run.ending;
    }
  });

  if (supervisor::HeldStops() > 0) {
    std::cerr << "xsisim: test: Ctrl-C: stopped before any case ran\n";
    return 130;
  }

  struct Planned {
    size_t file;
    std::string name;
  };
  std::vector<Planned> plan;
  std::vector<Result> results;
  std::mutex printing;
  const auto print = [&](const Result& r) {
    std::lock_guard<std::mutex> lock(printing);
    PrintResult(files[r.file], r, options.json, out);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const TestFile& f = files[i];
    if (!f.listed || !f.skipped.empty() || !f.error.empty()) {
      // The file's own outcome stands for its cases.
      if (!options.pattern.empty() && f.path.find(options.pattern) == std::string::npos) continue;
      Result r;
      r.file = i;
      r.status = !f.skipped.empty() ? Status::kSkip : Status::kFail;
      r.message = !f.skipped.empty() ? f.skipped : f.error;
      r.report = f.ending.report;
      if (f.ending.how == supervisor::Ending::How::kCrashed) r.status = Status::kCrash;
      if (f.ending.how == supervisor::Ending::How::kTimedOut) r.status = Status::kHang;
      print(r);
      results.push_back(r);
      continue;
    }
    for (const std::string& name : f.cases)
      if (options.pattern.empty() ||
          (f.path + "::" + name).find(options.pattern) != std::string::npos)
        plan.push_back({i, name});
  }

  // The golden files, read once.
  std::vector<std::vector<std::pair<std::string, std::vector<std::string>>>> golden(files.size());
  std::vector<bool> hasGolden(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string text;
    if (ReadFile(GoldenPath(files[i].path), text)) {
      hasGolden[i] = true;
      golden[i] = ParseGolden(text);
    }
  }

  // Then each case in a host of its own.
  std::vector<Result> ran(plan.size());
  InParallel(plan.size(), jobs, [&](size_t k) {
    const Planned& p = plan[k];
    const TestFile& f = files[p.file];
    Result& r = ran[k];
    r.file = p.file;
    r.name = p.name;
    protocol::CaseEnded ended;
    bool told = false;
    const Clock::time_point start = Clock::now();
    const ChildRun run = RunChild(
        args, {"-q", "--timeout", timeoutText, "--test-file", f.path, "--test-case", p.name},
        timeout, [&](const json& message) {
          if (protocol::Read(message, ended)) told = true;
        });
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.stopped) {
      r.status = Status::kStopped;
      r.message = "stopped by Ctrl-C";
      return;
    }
    if (told) {
      r.ran = true;
      r.seconds = ended.seconds;
      r.log = ended.log;
      r.returned = ended.returned;
      r.value = ended.value;
      r.output =
          GoldenLines(ended.log, ended.returned, ended.value, Utf8Of(PathOf(f.path).parent_path()));
      r.status = ended.passed ? Status::kOk : Status::kFail;
      r.message = ended.failure;
      if (options.record) {
        r.golden = "recorded";
      } else if (hasGolden[p.file]) {
        const auto& cases = golden[p.file];
        const auto found = std::find_if(cases.begin(), cases.end(),
                                        [&](const auto& c) { return c.first == p.name; });
        if (found == cases.end()) {
          r.golden = "none";
        } else {
          r.diff = UnifiedDiff(found->second, r.output);
          r.golden = r.diff.empty() ? "match" : "differs";
          if (!r.diff.empty()) {
            r.status = Status::kFail;
            r.message += std::string(r.message.empty() ? "" : "\n") + "its output differs from " +
                         cli::BaseName(GoldenPath(f.path)) + ":";
          }
        }
      }
      // A crash as the host shut down, after the case told its end.
      if (run.ending.Lost()) {
        Result lost;
        Lost(run, timeout, lost);
        r.status = lost.status;
        r.report = lost.report;
        r.message +=
            std::string(r.message.empty() ? "" : "\n") + lost.message + " as the host shut down";
      }
    } else {
      Lost(run, timeout, r);
    }
    print(r);
  });

  bool stopped = supervisor::HeldStops() > 0;
  for (Result& r : ran) {
    if (r.status == Status::kStopped) stopped = true;
    if (r.status != Status::kStopped && !r.name.empty()) results.push_back(std::move(r));
  }
  // In file order, then case order, whatever order they ended in.
  std::stable_sort(results.begin(), results.end(),
                   [](const Result& a, const Result& b) { return a.file < b.file; });

  if (options.record && !stopped) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (!files[i].listed || !files[i].error.empty() || !files[i].skipped.empty()) continue;
      // Each case as it ran now; one that did not run keeps what it had.
      std::vector<std::pair<std::string, std::vector<std::string>>> cases;
      bool any = false;
      for (const std::string& name : files[i].cases) {
        const auto now = std::find_if(results.begin(), results.end(), [&](const Result& r) {
          return r.file == i && r.name == name && r.ran;
        });
        if (now != results.end()) {
          cases.push_back({name, now->output});
          any = true;
          continue;
        }
        const auto had = std::find_if(golden[i].begin(), golden[i].end(),
                                      [&](const auto& c) { return c.first == name; });
        if (had != golden[i].end()) cases.push_back(*had);
      }
      if (!any) continue;
      if (!WriteFile(GoldenPath(files[i].path), WriteGolden(files[i].path, cases))) {
        std::cerr << "xsisim: test: cannot write " << Printable(GoldenPath(files[i].path)) << "\n";
        return 2;
      }
    }
  }

  size_t passed = 0, failed = 0, skipped = 0;
  for (const Result& r : results) {
    if (r.status == Status::kOk)
      ++passed;
    else if (r.status == Status::kSkip)
      ++skipped;
    else
      ++failed;
  }
  if (!options.junit.empty() && !WriteFile(options.junit, JUnit(files, results))) {
    std::cerr << "xsisim: test: cannot write " << Printable(options.junit) << "\n";
    return 2;
  }
  std::ostream& summary = options.json ? std::cerr : out;
  summary << passed << " passed, " << failed << " failed";
  if (skipped > 0) summary << ", " << skipped << " skipped";
  summary << "\n" << std::flush;
  if (stopped) {
    std::cerr << "xsisim: test: Ctrl-C: the cases that ran are above; the others did not run\n";
    return 130;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace cli
