// The command-line host running scripts: xsisim started as a user would,
// its exit status and what it prints.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using testsupport::kHaveJScript;
using testsupport::kHavePython;
using testsupport::kHaveVBScript;

// Joining the macro to an empty wide literal makes the whole path a wide string at compile time.
// XSISIM_EXE therefore has to expand to a string literal, not to a bare path or a variable; the
// same holds for the scripts directory below.
const wchar_t kXsisim[] = L"" XSISIM_EXE;
const wchar_t kScripts[] = L"" TOVARIN_TEST_SCRIPTS;

// Builds a path under the test scripts directory. Nothing checks that the file exists, which the
// row naming no_such_actions.txt relies on.
std::wstring Script(const wchar_t* name) { return std::wstring(kScripts) + L"/" + name; }

// One argument as the shell reads it back unchanged.
std::wstring ShellQuoted(const std::wstring& arg) {
#if defined(_WIN32)
  // The surrounding quotes keep spaces inside one argument and let an empty argument survive as
  // "". An embedded quote gets a backslash, so SampleGreet("vbs") is written SampleGreet(\"vbs\")
  // and the started program's argument parsing turns it back.
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
#else
  // Between single quotes a POSIX shell expands nothing, so $, backslashes and double quotes need
  // no care. A single quote can't be escaped there, so it closes the string, adds an escaped quote
  // and reopens it: 'js' inside an argument becomes '\''js'\''.
  std::wstring out = L"'";
  for (wchar_t c : arg) {
    if (c == L'\'')
      out += L"'\\''";
    else
      out += c;
  }
  return out + L"'";
#endif
}

// What one run produced. A status of -1 means the pipe could not be opened or, on POSIX, that the
// command did not exit normally; no row expects -1, so such a run fails its status check.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error, as they came
};

// Runs the host through the shell with the given arguments and blocks until it ends. The program
// path and each argument are quoted separately, so the shell sees the same argument boundaries as
// the vector.
Outcome RunXsisim(const std::vector<std::wstring>& args) {
  std::wstring command = ShellQuoted(kXsisim);
  for (const std::wstring& arg : args) command += L" " + ShellQuoted(arg);
  // Added after the quoting, because the shell has to read it as a redirection and not as an
  // argument. With both streams in one pipe, a row can expect normal and error lines alike.
  command += L" 2>&1";
  Outcome outcome;
#if defined(_WIN32)
  // cmd.exe drops the outer quotes of a command line that starts with one.
  FILE* pipe = _wpopen((L"\"" + command + L"\"").c_str(), L"rb");
#else
  FILE* pipe = popen(xsisim::Utf8(command).c_str(), "r");
#endif
  if (!pipe) return outcome;
  char buffer[4096];
  // Reads to the end before closing: a child with more output than the pipe holds would otherwise
  // block or be cut off. The buffer is not null-terminated, hence the append with the count n.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.output.append(buffer, n);
#if defined(_WIN32)
  // On Windows the close call returns the exit code itself, with nothing to unpack.
  outcome.status = _pclose(pipe);
#else
  // On POSIX this is a wait status, with the exit code packed inside it. It has to go through the
  // macros before it can be compared with a row's 0, 1 or 2.
  const int raw = pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  return outcome;
}

// One command line and what it must produce. Rows are filled by position, so the order of members
// matters; the last two have defaults and may be left out. A row that sets vbscript must still
// write {} for fragments, and one with only fragments writes {} for lines.
struct Case {
  const char* name;
  bool python, jscript;  // the engines the row needs
  std::vector<std::wstring> args;
  // In the table, 0 is a successful run, 1 a script that failed or could not start for lack of its
  // language, and 2 a command line that was refused or an actions file that could not be read.
  int status;
  std::vector<std::string> lines;           // each must be a whole line of the output
  std::vector<std::string> fragments = {};  // each must appear somewhere in it
  bool vbscript = false;                    // the row needs VBScript's engine
};

// A row sets an engine flag only when its script must really run. The rows about languages that
// are not installed set none: --languages fixes the list the message reports, so they expect the
// same text whichever engines the build has. In the ScriptedEcho rows a prefix picks the type, so
// s:true arrives as the text "true", while a bare -3 and false arrive as a number and a boolean.
const Case kCases[] = {
    {"python bench script",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"--script", Script(L"bench_tovarin.py")},
     0,
     {"// INFO : greeting: Hello, bench! (call 1)", "// INFO : bench: ok"}},
    {"jscript bench script",
     false,
     true,
     {L"--plugin", fixtures::kTovarin, L"--script", Script(L"bench_tovarin.js")},
     0,
     {"// INFO : greeting: Hello, bench! (call 1)", "// INFO : bench: ok"}},
    {"a script that raises",
     true,
     false,
     {L"--script", Script(L"raises.py")},
     1,
     {"// INFO : before the error", "// ERROR : Python error: RuntimeError: stop here (line 3)"}},
    {"a snippet with -c",
     true,
     false,
     {L"--plugin", fixtures::kSample, L"-c", L"print(Application.Plugins[0].Name)", L"--language",
      L"Python"},
     0,
     {"// INFO : TovarinSample"}},
    {"the sample through Tovarin's command",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage(Application.SampleGreet('Tovarin'))", L"Python", L"true"},
     0,
     {"// INFO : Hello, Tovarin! (call 1)", "TovarinSample"}},
    {"the sample through Tovarin's command in JScript",
     false,
     true,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage(Application.SampleGreet('js'));", L"JScript", L"true"},
     0,
     {"// INFO : Hello, js! (call 1)", "TovarinSample"}},
    {"the sample through Tovarin's command in VBScript",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage Application.SampleGreet(\"vbs\")", L"VBScript", L"true"},
     0,
     {"// INFO : Hello, vbs! (call 1)", "TovarinSample"},
     {},
     true},
    {"a VBScript snippet with -c that fails",
     false,
     false,
     // One line: a command line ends at its first line break.
     {L"--plugin", fixtures::kSample, L"-c",
      L"Application.LogMessage Application.Plugins(0).Name : Application.SampleGreet \"\"",
      L"--language", L"VBScript"},
     1,
     {"// INFO : TovarinSample",
      "// ERROR : VBScript error: SampleGreet failed (0x80070057) (line 1)"},
     {},
     true},
    {"a page session on the sample",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"sample_page.txt")},
     0,
     {},
     {"| Name          | TovarinSample", "| Author        | Ilse Varga",
      "| Categories    | Samples,Greetings", "| SampleGreet | Command  | Samples,Commands",
      "// VERBOSE : Unloaded plug-in TovarinSample"}},
    {"a language that is not installed",
     false,
     false,
     {L"--languages", L"JScript", L"-c", L"x = 1", L"--language", L"Python"},
     1,
     {"// ERROR : Script language \"Python\" is not installed. Installed: JScript."}},

    // The command line itself: what it accepts, and the exit status and the
    // one line a mistake gets.
    {"--actions before page",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"--actions", Script(L"sample_page.txt"), L"page"},
     0,
     {},
     {"| Name          | TovarinSample", "| SampleGreet | Command  | Samples,Commands"}},
    {"run types its arguments as written",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"s:true", L"-3", L"false"},
     0,
     {"text=true;count=-3;flag=false"}},
    {"run passes what follows the command name, options too",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"scriptedecho", L"--quiet", L"i:-7", L"b:false"},
     0,
     {"text=--quiet;count=-7;flag=false"}},
    {"run passes empty values as the defaults",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"empty:", L"empty:", L"empty:"},
     0,
     {"text=;count=2;flag=true"}},
    {"a forced type that does not fit",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"i:x"},
     2,
     {"xsisim: ARG: \"i:x\" is not a 32-bit integer (see --help)"}},
    {"run without a command",
     false,
     false,
     {L"run"},
     2,
     {"xsisim: COMMAND is required (see --help)"}},
    {"an unknown option",
     false,
     false,
     {L"--bogus", L"plugins"},
     2,
     {"xsisim: The following argument was not expected: --bogus (see --help)"}},
    {"an option without its value",
     false,
     false,
     {L"--plugin"},
     2,
     {"xsisim: --plugin: 1 required FILE missing (see --help)"}},
    {"an unknown action",
     false,
     false,
     {L"frobnicate"},
     2,
     {"xsisim: The following argument was not expected: frobnicate (see --help)"}},
    {"an option after page other than --actions",
     false,
     false,
     {L"page", L"--plugin", fixtures::kTovarin},
     2,
     {"xsisim: The following argument was not expected: --plugin (see --help)"}},
    {"a second action",
     false,
     false,
     {L"plugins", L"page"},
     2,
     {"xsisim: The following argument was not expected: page (see --help)"}},
    {"--languages given twice keeps the last list",
     false,
     false,
     {L"--languages", L"JScript", L"--languages", L"Python", L"-c", L"x = 1", L"--language",
      L"JScript"},
     1,
     {"// ERROR : Script language \"JScript\" is not installed. Installed: Python."}},
    {"a preference that is not KEY=VALUE",
     false,
     false,
     {L"--pref", L"=x", L"plugins"},
     2,
     {"xsisim: --pref: wants KEY=VALUE, got \"=x\" (see --help)"}},
    {"-c without --language",
     false,
     false,
     {L"-c", L"x = 1"},
     2,
     {"xsisim: -c requires --language (see --help)"}},
    {"a script that is neither .py nor .js",
     false,
     false,
     {L"--script", Script(L"sample_page.txt")},
     2,
     {"xsisim: --script: the extension must be .py or .js (see --help)"}},
    {"an actions file that cannot be read",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"no_such_actions.txt")},
     2,
     {},
     {"xsisim: cannot read "}},
    {"--help lists the options and the actions",
     false,
     false,
     {L"--help"},
     0,
     {"Usage: xsisim [OPTIONS] [ACTION [ARGUMENTS...]]",
      "Actions:", "  run COMMAND [ARG...]   Run a registered command by name or scripting name",
      "  page [TYPE]            Open a property page (default TovarinProp: through the",
      "  plugins                List the loaded plug-ins and their items.",
      "  --plugin FILE          Load a plug-in file. Repeatable; loaded in order."}},
    {"an action's own help",
     false,
     false,
     {L"page", L"--help"},
     0,
     {"Usage: xsisim page [OPTIONS] [TYPE]",
      "  --actions FILE         Read actions from FILE instead of standard input."}},
};

class CliScriptTest : public ::testing::TestWithParam<Case> {
 protected:
  // The page session names the sample through this variable.
  static void SetUpTestSuite() {
    // Set once, before the first row runs. The host started by popen inherits this process's
    // environment, so the value reaches it without appearing on the command line.
    testsupport::SetEnv("TOVARIN_SAMPLE_FILE", xsisim::Utf8(fixtures::kSample));
  }
};

TEST_P(CliScriptTest, RunsAsAUserWould) {
  const Case& row = GetParam();
  // Picks the first engine that the row needs and the build lacks; null means the row can run. A
  // row with no engine flags falls through to null in any build.
  const char* missing = row.python && !kHavePython       ? "Python"
                        : row.jscript && !kHaveJScript   ? "JScript"
                        : row.vbscript && !kHaveVBScript ? "VBScript"
                                                         : nullptr;
  // GTEST_SKIP returns from the test body, so no process is started for a skipped row.
  if (missing) GTEST_SKIP() << row.name << ": this build has no " << missing << " engine";
  const Outcome outcome = RunXsisim(row.args);
  // EXPECT rather than ASSERT lets the line checks below still run after a wrong status, and the
  // printed output usually shows why it was wrong.
  EXPECT_EQ(outcome.status, row.status) << row.name << "\n" << outcome.output;
  // The checks work on a copy, so failure messages show the output as it was received.
  std::string text = outcome.output;
  // Windows ends lines with \r\n, and a leftover \r would keep the "\n" + line + "\n" search from
  // matching.
  for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
  // The added newline lets the first line match like the others: "a\nb\n" becomes "\na\nb\n".
  // Because both ends are matched, an expected "TovarinSample" is not satisfied by "// INFO :
  // TovarinSample". A last line without a newline of its own does not match.
  text = "\n" + text;
  // Each line is searched for from the start, so neither the order of lines nor extra output
  // between them is checked.
  for (const std::string& line : row.lines)
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos)
        << row.name << ": no line \"" << line << "\" in\n"
        << outcome.output;
  // Fragments suit lines whose remainder varies, such as padded table cells or the path after
  // "cannot read ".
  for (const std::string& fragment : row.fragments)
    EXPECT_NE(text.find(fragment), std::string::npos)
        << row.name << ": no \"" << fragment << "\" in\n"
        << outcome.output;
}

// Makes one test per row, named after the row, so a single row can be chosen with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, CliScriptTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string id;
                           // GoogleTest accepts only letters, digits and underscores here, so "a
                           // snippet with -c" becomes a_snippet_with__c. Names must stay distinct
                           // after this replacement, since duplicates are rejected. The cast is
                           // needed because isalnum is undefined for negative char values.
                           for (const char* c = info.param.name; *c; ++c)
                             id += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return id;
                         });

}  // namespace
