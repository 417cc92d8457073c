// xsisim test as a plug-in's CI runs it: the fixture folder's cases each in a
// host of their own, so that a failure, a crash or a hang ends its case
// alone and no case sees another's state; golden files recorded and held
// against; the JUnit file, JSON lines, -k, the mistakes refused, Ctrl-C.
// Each run has a deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "test/tests.h"
#include "test_support.h"
#include "xsisim/control.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

using namespace cli;  // xsisim's parts under test

namespace {

namespace fs = std::filesystem;

// An empty wide literal next to the macro's literal makes the joined string wide, so the build
// must define both macros as string literals.
const wchar_t kXsisim[] = L"" XSISIM_EXE;
const wchar_t kScriptTests[] = L"" SCRIPT_TESTS;

// Runs the test command to its end with the given arguments after it. Callers check ended before
// they look at status, since a run that did not end has no status to judge.
testsupport::Finished RunXsisim(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins", L"test"};
  command.insert(command.end(), args.begin(), args.end());
  testsupport::Finished run = testsupport::RunToEnd(command);
  // Carriage returns go, so that expectations spanning a "\n" hold on Windows too.
  for (size_t at; (at = run.output.find('\r')) != std::string::npos;) run.output.erase(at, 1);
  return run;
}

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Reads in binary and drops carriage returns itself, so the text compares alike on each platform.
// A file that cannot be opened gives an empty text, which then fails the caller's expectations.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  for (size_t at; (at = out.find('\r')) != std::string::npos;) out.erase(at, 1);
  return out;
}

// A copy of the fixture folder (or of some of its files) of this test's own.
fs::path Scratch(const std::string& name, const std::vector<std::string>& only = {}) {
  // The process tag in the name keeps test programs running side by side out of each other's
  // folders, and remove_all clears what an earlier run left. The caller removes the folder as its
  // last step, so a test stopped by an ASSERT leaves it behind.
  const fs::path dir = fs::temp_directory_path() /
                       ("tovarin_script_tests_" + name + "_" + testsupport::ProcessTag());
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(fs::path(kScriptTests))) {
    const std::string file = entry.path().filename().string();
    // An empty list copies the whole folder. Otherwise only the named files come along, so a
    // recorded .expected file stays out unless it is asked for.
    if (only.empty() || std::find(only.begin(), only.end(), file) != only.end())
      fs::copy_file(entry.path(), dir / file);
  }
  return dir;
}

// The line that reports a case ("ok    DIR/test_cases.py::test_passes (0.01 s)"),
// and the one after it; empty when none does.
std::string CaseLines(const std::string& output, const std::string& fileAndCase) {
  // The path may be printed with either separator. The separator in front and the " (" behind make
  // the match a whole name, so one case's name is not found inside a longer one.
  const size_t at = output.find("/" + fileAndCase + " (") != std::string::npos
                        ? output.find("/" + fileAndCase + " (")
                        : output.find("\\" + fileAndCase + " (");
  if (at == std::string::npos) return {};
  // Back to the start of the case's line, which is the start of the output when no newline comes
  // before it.
  const size_t start = output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
  // The first newline ends the case's own line, the second the line after it, where a failure's
  // reason may stand. With "FAIL  d/a.js::t (0.01 s)\n    why\nok ..." the result stops after
  // "why". If either newline is missing, it runs to the end of the output.
  size_t end = output.find('\n', at);
  if (end != std::string::npos) end = output.find('\n', end + 1);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One case of the fixture folder and what its report must say. The language decides whether the
// case is expected at all, as a build or machine may lack that engine.
struct Outcome {
  const char* fileAndCase;
  const char* status;             // the line's first word
  std::vector<std::string> said;  // on its line or the next, each
  const wchar_t* language;
};

// The rows must match the fixture files case for case, because the test adds them up for the
// expected summary line. With the three engines present they make 10 passed and 9 failed: a crash
// and a hang count as failed.
std::vector<Outcome> Outcomes() {
  return {
      {"test_cases.py::test_passes", "ok", {}, L"Python"},
      {"test_cases.py::test_assertion_fails",
       "FAIL",
       {"AssertionError: one and one make two (line 17)"},
       L"Python"},
      {"test_cases.py::test_crashes",
       "crash",
       {"plug-in code crashed: CrashNull_Execute of plug-in FxCrash", "fx_crash.cpp:"},
       L"Python"},
      {"test_cases.py::test_hangs", "hang", {"still running after 2.0 s"}, L"Python"},
      {"test_cases.py::test_state_first", "ok", {}, L"Python"},
      {"test_cases.py::test_state_second", "ok", {}, L"Python"},
      {"test_cases.py::test_logs_an_error",
       "FAIL",
       {"it logged an error: something went wrong"},
       L"Python"},
      {"test_cases.js::test_js_passes", "ok", {}, L"JScript"},
      // Duktape puts the error's name first ("Error: "), Active Scripting not.
      {"test_cases.js::test_js_throws", "FAIL", {"the answer is not 41 (line 12)"}, L"JScript"},
      {"test_cases.js::test_js_crashes",
       "crash",
       {"CrashNull_Execute of plug-in FxCrash", "fx_crash.cpp:"},
       L"JScript"},
      {"test_cases.js::test_js_hangs", "hang", {"still running after 2.0 s"}, L"JScript"},
      {"test_cases.js::test_js_state_first", "ok", {}, L"JScript"},
      {"test_cases.js::test_js_state_second", "ok", {}, L"JScript"},
      {"test_cases.vbs::test_vb_passes", "ok", {}, L"VBScript"},
      {"test_cases.vbs::test_vb_returns", "ok", {}, L"VBScript"},
      {"test_cases.vbs::test_vb_raises", "FAIL", {"the answer is not 41"}, L"VBScript"},
      {"test_golden.js::test_golden_matches", "ok", {}, L"JScript"},
      {"test_golden.js::test_golden_differs", "FAIL", {"its output differs from"}, L"JScript"},
      {"test_golden.js::test_golden_unrecorded", "ok", {"no recorded output"}, L"JScript"},
  };
}

TEST(ScriptTestsTest, EachCaseEndsInItsOwnHost) {
  const fs::path dir = Scratch("cases");
  const fs::path junit = dir / "results.xml";
  // One run covers the whole folder, with a limit of 2 seconds, which is where "still running
  // after 2.0 s" in the table comes from. The failing cases among the others make the status 1.
  const testsupport::Finished run =
      RunXsisim({dir.wstring(), L"--plugin", fixtures::kCounter, L"--plugin", fixtures::kCrash,
                 L"--timeout", L"2", L"--junit", junit.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::wstring> skippedLanguages;
  const std::string xml = ReadAll(junit);
  for (const Outcome& o : Outcomes()) {
    SCOPED_TRACE(o.fileAndCase);
    // Without its engine a language's cases are not looked for. The skip is counted once per
    // language, not per case: with only VBScript lacking, the summary is 8 passed, 8 failed, 1
    // skipped.
    if (!testsupport::HaveEngine(o.language)) {
      if (std::find(skippedLanguages.begin(), skippedLanguages.end(), o.language) ==
          skippedLanguages.end()) {
        skippedLanguages.push_back(o.language);
        ++skipped;
        EXPECT_TRUE(Has(run.output, "no " + xsisim::Utf8(o.language) + " engine")) << run.output;
      }
      continue;
    }
    const std::string lines = CaseLines(run.output, o.fileAndCase);
    // rfind from position 0 asks whether the text starts with the status. The space after it keeps
    // a longer word from matching, and a case that was not reported gives an empty text and fails
    // here.
    EXPECT_EQ(lines.rfind(std::string(o.status) + " ", 0), 0u) << run.output;
    for (const std::string& said : o.said) EXPECT_TRUE(Has(lines, said)) << lines;
    (std::string(o.status) == "ok" ? passed : failed) += 1;
    // The JUnit file names a case without its file, so the part up to and including "::" is cut
    // off: "test_cases.js::test_js_throws" becomes "test_js_throws".
    const std::string name =
        std::string(o.fileAndCase).substr(std::string(o.fileAndCase).find("::") + 2);
    EXPECT_TRUE(Has(xml, "name=\"" + name + "\" time=\"")) << xml;
  }
  std::string summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
  // The newlines on both sides make it a whole line; otherwise "0 passed, 9 failed" would also be
  // found in "10 passed, 9 failed".
  EXPECT_TRUE(Has(run.output, "\n" + summary + "\n")) << run.output;
  // Functions not named test... are no cases.
  EXPECT_FALSE(Has(run.output, "not_a_case")) << run.output;
  // The "::" ties the word to a reported case, so other output may still contain it.
  EXPECT_FALSE(Has(run.output, "::helper")) << run.output;

  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
  // The table's six rows for this file, of which the throw, the crash and the hang are the three
  // failures.
  EXPECT_TRUE(Has(xml, "test_cases.js\" tests=\"6\" failures=\"3\"")) << xml;
  EXPECT_TRUE(Has(xml, "<failure type=\"crash\" message=\"plug-in code crashed: CrashNull_Execute"))
      << xml;
  EXPECT_TRUE(Has(xml, "<failure type=\"hang\" message=\"hung: still running after 2.0 s")) << xml;
  EXPECT_TRUE(Has(xml, "the answer is not 41 (line 12)\n</failure>")) << xml;
#if !defined(_WIN32)
  // The host's report, with its backtrace, is the crashed case's standard error.
  EXPECT_TRUE(Has(xml, "<system-err>==== plug-in code crashed ====\nSIGSEGV")) << xml;
#endif
  // The closing tag shows that the file was written to its end.
  EXPECT_TRUE(Has(xml, "</testsuites>\n")) << xml;
  fs::remove_all(dir);
}

// Three runs over one folder, each building on the one before: the first records, the second must
// agree with the record, and the third meets a record changed by hand.
TEST(ScriptTestsTest, RecordedOutputPassesUntilItChanges) {
  // Only the script is copied, so the folder starts with no golden file and what is read below was
  // written by this test's first run.
  const fs::path dir = Scratch("record", {"test_golden.js"});
  const fs::path golden = dir / "test_golden.js.expected";
  const std::vector<std::wstring> args = {dir.wstring(), L"--plugin", fixtures::kCounter};
  std::vector<std::wstring> record = args;
  record.push_back(L"--record");
  const testsupport::Finished recorded = RunXsisim(record);
  ASSERT_TRUE(recorded.ended) << recorded.failure;
  // Recording makes even test_golden_differs succeed, as its new output replaces what it would be
  // held against.
  EXPECT_EQ(recorded.status, 0) << recorded.output;
  EXPECT_TRUE(Has(recorded.output, "::test_golden_matches (")) << recorded.output;
  EXPECT_TRUE(Has(recorded.output, "): recorded\n")) << recorded.output;
  const std::string text = ReadAll(golden);
  EXPECT_TRUE(Has(text,
                  "== test_golden_matches\n// INFO : counted 1\n// WARNING : a warning\n"
                  "=> forty-two\n== test_golden_differs\n// INFO : the new text\n=> 7\n"))
      << text;

  const testsupport::Finished again = RunXsisim(args);
  ASSERT_TRUE(again.ended) << again.failure;
  EXPECT_EQ(again.status, 0) << again.output;
  // The case that had no recorded output in the fixture folder has one now, so its note must be
  // gone as well.
  EXPECT_TRUE(Has(again.output, "\n3 passed, 0 failed\n")) << again.output;
  EXPECT_FALSE(Has(again.output, "no recorded output")) << again.output;

  std::string changed = text;
  // Both texts are 9 characters long. The edit touches the section of test_golden_matches alone,
  // so just one case may fail in the next run.
  changed.replace(changed.find("counted 1"), 9, "counted 2");
  // The stream is a temporary and closes at the end of this statement, so the changed text is in
  // the file before the next run reads it.
  std::ofstream(golden, std::ios::binary) << changed;
  const testsupport::Finished differs = RunXsisim(args);
  ASSERT_TRUE(differs.ended) << differs.failure;
  EXPECT_EQ(differs.status, 1) << differs.output;
  // The golden file is the expected side: the edited "counted 2" is the line taken away and the
  // real "counted 1" the one added. The three lines counted in the header are two logged ones and
  // the returned value.
  EXPECT_TRUE(
      Has(differs.output,
          "    --- expected\n    +++ actual\n    @@ -1,3 +1,3 @@\n"
          "    -// INFO : counted 2\n    +// INFO : counted 1\n     // WARNING : a warning\n"
          "     => forty-two\n"))
      << differs.output;
  EXPECT_TRUE(Has(differs.output, "\n2 passed, 1 failed\n")) << differs.output;
  fs::remove_all(dir);
}

TEST(ScriptTestsTest, JsonLinesAndSelectedCases) {
  const fs::path dir = Scratch("json", {"test_cases.js"});
  // "state" picks two of the file's six cases by a part of their name.
  const testsupport::Finished run =
      RunXsisim({dir.wstring(), L"--plugin", fixtures::kCounter, L"-k", L"state", L"--json"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> cases;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // The summary line comes in the same output, so only lines that begin an object are parsed.
    if (line.empty() || line[0] != '{') continue;
    // With exceptions off, a malformed line gives a discarded value, which is no object, so the
    // next check fails with the line's text instead of the test ending in a throw.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    EXPECT_EQ(object.value("status", ""), "ok") << line;
    EXPECT_TRUE(Has(object.value("file", ""), "test_cases.js")) << line;
    EXPECT_TRUE(object.contains("seconds")) << line;
    // This must be an ASSERT: object is const, and indexing a const json with a key it lacks is
    // undefined.
    ASSERT_TRUE(object.contains("log")) << line;
    // One entry exactly: a second would mean that the log of another case had leaked in. The
    // library's dump writes keys sorted, which puts severity before text.
    EXPECT_EQ(object["log"].dump(), R"([{"severity":8,"text":"setup runs before each case"}])")
        << line;
    cases.push_back(object.value("case", ""));
  }
  // Sorted first, so the test does not depend on the order in which the cases are reported.
  std::sort(cases.begin(), cases.end());
  EXPECT_EQ(cases, (std::vector<std::string>{"test_js_state_first", "test_js_state_second"}))
      << run.output;
  EXPECT_TRUE(Has(run.output, "2 passed, 0 failed\n")) << run.output;
  fs::remove_all(dir);
}

// A plug-in that does not load fails the file's cases, saying why.
TEST(ScriptTestsTest, APlugInThatDoesNotLoadFailsWithTheHostsReason) {
  const fs::path dir = Scratch("noload", {"test_cases.js"});
  // The path lies in the fresh scratch folder, where nothing has that name.
  const fs::path missing = dir / "NoSuchPlugin.so";
  const testsupport::Finished run = RunXsisim({dir.wstring(), L"--plugin", missing.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "FAIL  ")) << run.output;
  EXPECT_TRUE(Has(run.output, "NoSuchPlugin.so did not load: ")) << run.output;
  // One failure stands for the file, although it holds six cases.
  EXPECT_TRUE(Has(run.output, "0 passed, 1 failed\n")) << run.output;
  fs::remove_all(dir);
}

// A mistake in the arguments ends with status 2, which a CI can tell from status 1, a run whose
// cases failed.
TEST(ScriptTestsTest, MistakesAreRefused) {
  struct Mistake {
    const char* name;
    std::vector<std::wstring> args;
    const char* said;
  };
  const fs::path dir = Scratch("mistakes", {"test_cases.js"});
  fs::create_directories(dir / "empty");
  // The wrong kind of file is xsisim's own program, which surely exists, so the refusal is about
  // the extension and not a missing path. The last two rows name only the words that must appear
  // in the message.
  const std::vector<Mistake> mistakes = {
      {"a path that is not there", {(dir / "missing").wstring()}, "no such file or folder: "},
      {"a file that is no test file",
       {fs::path(kXsisim).wstring()},
       "is not a test file: the extension must be .py, .js or .vbs"},
      {"a folder without test files", {(dir / "empty").wstring()}, "no test files"},
      {"no jobs", {dir.wstring(), L"--jobs", L"0"}, "--jobs"},
      {"no path", {}, "PATH is required"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    const testsupport::Finished run = RunXsisim(m.args);
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(Has(run.output, m.said)) << run.output;
  }
  fs::remove_all(dir);
}

TEST(ScriptTestsTest, CtrlCStopsEveryCase) {
#if defined(_WIN32)
  GTEST_SKIP() << "Ctrl-C is sent to xsisim as a signal, which only Linux has.";
#else
  const fs::path dir = Scratch("ctrlc", {"test_cases.js"});
  // Started as a Child rather than through RunXsisim, which returns only after the end, because
  // the signal must arrive while a case runs. The limit of 120 seconds keeps the hanging case from
  // being ended by its own timeout first.
  testsupport::Child xsisim({kXsisim, L"--no-installed-plugins", L"test", dir.wstring(),
                             L"--plugin", fixtures::kCounter, L"-k", L"hangs", L"--timeout",
                             L"120"});
  ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
  // The case's host starts and runs into its loop; nothing is printed until
  // a case ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  xsisim.Send(SIGINT);
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status.has_value()) << xsisim.Failure() << "\n" << xsisim.Output();
  // 130 is the usual status for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(*status, 130) << xsisim.Output();
  EXPECT_TRUE(Has(xsisim.Output(), "xsisim: test: Ctrl-C")) << xsisim.Output();
  fs::remove_all(dir);
#endif
}

// What reaches a golden file is the same on every machine and every run.
TEST(GoldenFileTest, OutputIsWrittenSteady) {
  // The folder is never created: the lines are made from text alone, and only its path matters.
  const fs::path folder = fs::temp_directory_path() / "tovarin_golden_folder";
  const std::string at = fs::absolute(folder).string();
  struct Line {
    const char* name;
    std::string text;
    std::string written;
  };
  // Each row gives a logged text and what may go into the file. The twelve-digit address varies
  // from run to run and becomes 0x?, while the eight-digit status code means something and stays.
  // A newline inside a text is written as a backslash and an n, so one log entry remains one line
  // of the file.
  const std::vector<Line> lines = {
      {"a path in the test's folder", "loaded " + at + "/data/mesh.obj", "loaded data/mesh.obj"},
      {"the folder itself", "looked in " + at, "looked in ."},
      {"an address", "object at 0x7ffd5a3c9e10 freed", "object at 0x? freed"},
      {"a status code stays", "MyCmd failed (0x80004005)", "MyCmd failed (0x80004005)"},
      {"timing figures", "reloaded in 12.5 ms, built in 3 s", "reloaded in ? ms, built in ? s"},
      {"a control character", "two\nlines", "two\\nlines"},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    // The braces make an array holding one object, that is, a log of one entry.
    const nlohmann::json log = {{{"severity", 8}, {"text", l.text}}};
    // Nothing was returned here, so no "=>" line may follow the logged one. The warned log below
    // has the flag set and ends in "=> 42".
    EXPECT_EQ(GoldenLines(log, false, "", folder.string()),
              std::vector<std::string>{"// INFO : " + l.written});
  }
  const nlohmann::json warned = {{{"severity", 4}, {"text", "careful"}}};
  EXPECT_EQ(GoldenLines(warned, true, "42", folder.string()),
            (std::vector<std::string>{"// WARNING : careful", "=> 42"}));
}

TEST(GoldenFileTest, ReadBackAsWritten) {
  // test_two has no lines at all, and must still come back as a case with an empty list instead of
  // vanishing or taking its neighbour's lines.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"test_one", {"// INFO : a", "=> 1"}}, {"test_two", {}}, {"test_three", {"// ERROR : b"}}};
  EXPECT_EQ(ParseGolden(WriteGolden("dir/test_x.py", cases)), cases);
  // The ending is added after the script's own extension, so test_x.py and test_x.js in one folder
  // keep separate golden files.
  EXPECT_EQ(GoldenPath("dir/test_x.py"), "dir/test_x.py.expected");
  // Equal texts give an empty result without even the two header lines, so emptiness can stand for
  // "no difference".
  EXPECT_EQ(UnifiedDiff({"a", "b"}, {"a", "b"}), "");
  // The header counts lines from the first one: three expected (a, b, c) and four actual (a, x, c,
  // d). A changed line appears as a removal followed by an addition.
  EXPECT_EQ(UnifiedDiff({"a", "b", "c"}, {"a", "x", "c", "d"}),
            "--- expected\n+++ actual\n@@ -1,3 +1,4 @@\n a\n-b\n+x\n c\n+d\n");
  // An empty side is written as 0,0, and a count of one is still spelled out, as in +1,1.
  EXPECT_EQ(UnifiedDiff({}, {"new"}), "--- expected\n+++ actual\n@@ -0,0 +1,1 @@\n+new\n");
}

}  // namespace
