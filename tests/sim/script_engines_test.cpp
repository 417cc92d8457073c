// The host's script engines: Python, JScript and VBScript code run by the
// host, alone and through Tovarin's command, and the Application object they
// all offer. JScript is Duktape on Linux and the system's Active Scripting
// engine on Windows, where VBScript is too; where the two JScripts differ
// (Active Scripting's lists are collections, its messages its own), a case
// gives the Active Scripting one its own code or text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsi.h"
#include "xsisim/control.h"

using namespace XSI;

namespace {

using testsupport::ActiveScripting;
using testsupport::HaveJScript;
using testsupport::HavePython;
using testsupport::HaveVBScript;

// The kinds of engine behind a language.
enum class Kind { kPython, kDuktape, kActiveJScript, kVBScript };

// One value of the test parameter. An engine the build lacks stays in the list with built false,
// and SetUp then skips its tests with a reason, so the same test names exist in each build. The
// language is what the host is asked for, while the kind decides which snippet and which expected
// text a test uses.
struct Engine {
  const char* name;
  const wchar_t* language;
  bool built;
  // Kept apart from the language because "JScript" stands for two engines, whose collections and
  // error messages differ.
  Kind kind;
};

// Failures name the engine, not its bytes.
void PrintTo(const Engine& engine, std::ostream* os) { *os << engine.name; }

// Every language, each with what the host says this build has for it; read
// as GoogleTest makes the cases, once the program runs.
std::vector<Engine> Engines() {
  // The kind of JScript follows ActiveScripting() and not HaveJScript(), so it is settled even
  // where JScript is not built. SetUp relies on that to choose the right reason for a skip.
  return {
      {"Python", L"Python", HavePython(), Kind::kPython},
      {"JScript", L"JScript", HaveJScript(),
       ActiveScripting() ? Kind::kActiveJScript : Kind::kDuktape},
      {"VBScript", L"VBScript", HaveVBScript(), Kind::kVBScript},
  };
}

// A path as a string literal that Python and JScript read alike.
std::wstring Quoted(const wchar_t* path) {
  // A backslash or a double quote gets a backslash before it. The path C:\a comes out as "C:\\a"
  // with its quotes, which both languages read back as C:\a.
  std::wstring out = L"\"";
  for (const wchar_t* c = path; *c; ++c) {
    if (*c == L'\\' || *c == L'"') out += L'\\';
    out += *c;
  }
  return out + L"\"";
}

// The same for VBScript, which has no escapes: a quote is doubled.
std::wstring QuotedVB(const wchar_t* path) {
  // Backslashes pass through as they are. A text a"b comes out as "a""b" with its outer quotes,
  // which VBScript reads back as a"b.
  std::wstring out = L"\"";
  for (const wchar_t* c = path; *c; ++c)
    out += *c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, *c);
  return out + L"\"";
}

// Replaces each occurrence from left to right and goes on after the inserted text, so a
// replacement that contains the token is not replaced again. The token must not be empty: an empty
// one is found at every position and the loop would not end.
std::wstring Replace(std::wstring text, const std::wstring& token, const std::wstring& with) {
  for (size_t at = 0; (at = text.find(token, at)) != std::wstring::npos; at += with.size())
    text.replace(at, token.size(), with);
  return text;
}

// Runs each test once for each entry of Engines(). A test writes its snippet in each language,
// Code() picks the one for this engine and fills in the fixtures' paths, and Run(), MustRun() or
// Tovarin() hands it to the host. The results are then read from the returned descriptor, from the
// host's log, or from both.
class ScriptEngineTest : public testsupport::HostTest,
                         public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test's body out, so no test
    // has to ask whether its engine is there.
    if (!GetParam().built) {
      // The order of the tests matters. Python in a build with Active Scripting is answered first;
      // the second reason is for the kinds that need Active Scripting; what is left is an embedded
      // engine that this build was configured without, such as Duktape.
      if (IsPython() && ActiveScripting())
        GTEST_SKIP() << "The Windows build has no Python engine.";
      else if (ClosesOnReset())
        GTEST_SKIP() << GetParam().name
                     << " through Active Scripting is in the Windows build only.";
      else
        GTEST_SKIP() << "This build has no " << GetParam().name
                     << " engine (it was configured without script engines, or without their "
                        "packages).";
    }
  }

  bool IsPython() const { return GetParam().kind == Kind::kPython; }
  bool IsVBScript() const { return GetParam().kind == Kind::kVBScript; }
  // The Active Scripting engines close on a reset, and their state with them.
  bool ClosesOnReset() const {
    return GetParam().kind == Kind::kActiveJScript || GetParam().kind == Kind::kVBScript;
  }
  const wchar_t* Language() const { return GetParam().language; }

  // This engine's text of a case: the JScript one serves both JScripts
  // unless Active Scripting's is given. Null where a case does not apply.
  const wchar_t* Pick(const wchar_t* python, const wchar_t* jscript, const wchar_t* vbscript,
                      const wchar_t* activeJScript = nullptr) const {
    // The switch has no default label, so a compiler that checks switches over enums can point
    // here when a Kind is added. The return after it satisfies compilers that do not take the
    // cases as complete.
    switch (GetParam().kind) {
      case Kind::kPython:
        return python;
      case Kind::kDuktape:
        return jscript;
      case Kind::kActiveJScript:
        // The test is for null, not for empty text. An empty string counts as a text of its own,
        // so a table can give Active Scripting an empty snippet to leave a case out instead of
        // falling back to the Duktape one.
        return activeJScript ? activeJScript : jscript;
      case Kind::kVBScript:
        return vbscript;
    }
    return nullptr;
  }

  // The snippet for this test's language, with @sample, @counter and
  // @tovarin standing for the fixtures' paths.
  // A case written for Python and JScript only has no VBScript form: its
  // VBScript code is empty.
  std::wstring Code(const wchar_t* python, const wchar_t* jscript,
                    const wchar_t* vbscript = nullptr,
                    const wchar_t* activeJScript = nullptr) const {
    // A null choice turns into empty code here, which is how loops over tables notice that a row
    // has nothing for this language.
    return Paths(Pick(python, jscript, vbscript, activeJScript));
  }
  // Puts the paths in as complete string literals, quotes included, so a snippet writes @sample
  // bare, as in LoadPlugin(@sample). The tokens are replaced one after the other, so a path put in
  // early is itself searched for the later tokens.
  std::wstring Paths(const wchar_t* snippet) const {
    if (!snippet) return std::wstring();
    std::wstring code = snippet;
    // The quoting follows the language: a Windows path with doubled backslashes would name a
    // different text in VBScript, which has no escapes.
    auto quoted = IsVBScript() ? QuotedVB : Quoted;
    code = Replace(code, L"@sample", quoted(fixtures::kSample));
    code = Replace(code, L"@counter", quoted(fixtures::kCounter));
    return Replace(code, L"@tovarin", quoted(fixtures::kTovarin));
  }

  // The call returns when the script has ended, and the script runs on the calling thread.
  // RunInterrupted needs a second thread for that reason.
  CScriptErrorDescriptor Run(const std::wstring& code) {
    return Application().ExecuteScriptCode(code.c_str(), Language());
  }
  // Runs code that must succeed; a failure names the script's error.
  void MustRun(const std::wstring& code) {
    // A failure is recorded with EXPECT, so the test goes on after it; the checks that follow may
    // then fail as well, and the first message is the one to read.
    CScriptErrorDescriptor result = Run(code);
    EXPECT_TRUE(result.GetStatus().Succeeded())
        << xsisim::Utf8(result.GetDescription().GetWideString()) << "\nin:\n"
        << xsisim::Utf8(code);
  }

  // Calls the command with its four arguments in their order: the plug-in's path, the code, the
  // language and whether to unload afterwards. The command's return value is handed back, and its
  // status is left in status_, so both can be checked after one call.
  CValue Tovarin(const wchar_t* path, const std::wstring& code, bool unload) {
    CValueArray args;
    args.Add(CValue(path));
    args.Add(CValue(code.c_str()));
    args.Add(CValue(Language()));
    args.Add(CValue(unload));
    CValue out;
    status_ = Application().ExecuteCommand(L"Tovarin", args, out);
    return out;
  }

  // What a run interrupted from another thread gave.
  struct Interrupted {
    CScriptErrorDescriptor result;
    bool asked = false;  // what InterruptScripts answered
  };
  // Runs code that logs "spinning" and then does not end by itself; another
  // thread interrupts it once it has logged that. The code runs on the test's
  // thread, so the other one keeps the deadlines: for the code to log, and
  // for the run to end once interrupted. Past one, the test fails and the
  // thread asks again and again until the run stops, so that the suite goes
  // on; a run that nothing stops ends the program rather than spin forever.
  Interrupted RunInterrupted(const std::wstring& code) {
    // The mutex guards spinning, ended and late while both threads run. The condition variable is
    // shared by both flags, which is why each wait has a predicate that says which flag it is
    // waiting for.
    std::mutex mutex;
    std::condition_variable changed;
    bool spinning = false, ended = false;
    std::string late;  // what did not come in time
    // The flag changes under the lock, so the other thread cannot test its predicate, find it
    // false and then miss the notification.
    auto raise = [&](bool& flag) {
      std::lock_guard<std::mutex> lock(mutex);
      flag = true;
      changed.notify_one();
    };
    // The sink is called while the script logs, on the thread that runs it. The whole text has to
    // equal "spinning", so other messages, such as those of a plug-in being loaded, do not start
    // the interrupt early.
    xsisim::SetLogSink([&](const xsisim::LogEntry& entry) {
      if (entry.text == L"spinning") raise(spinning);
    });
    Interrupted out;
    const std::string within = testsupport::InWords(testsupport::kDeadline);
    // The thread goes through three steps: wait for the code to log, interrupt it and wait for the
    // end, then, if the run has still not ended, keep interrupting until it does. When all goes
    // well, ended is true after the second step and the last loop is not entered.
    std::thread interrupter([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // Waiting for ended too lets the thread go at once when the code fails before it logs, for
      // instance on a syntax error. Otherwise such a test would sit out the whole deadline.
      if (!changed.wait_for(lock, testsupport::kDeadline, [&] { return spinning || ended; })) {
        late = "the code did not log \"spinning\" within " + within;
      } else if (!ended) {
        // The lock is held from the check of ended to this call, so the test's thread cannot mark
        // the run as ended in between. The answer is kept from this first request; the repeated
        // ones below do not change it.
        out.asked = xsisim::InterruptScripts();
        if (!changed.wait_for(lock, testsupport::kDeadline, [&] { return ended; }))
          late = "the run did not end within " + within + " of its interrupt";
      }
      // A second allowance that starts after the first deadline has passed, so a stuck run gets
      // further requests before the program is given up.
      const auto giveUp = std::chrono::steady_clock::now() + testsupport::kDeadline;
      while (!ended) {
        // The lock is let go during the request so that the test's thread can set ended meanwhile,
        // and taken again because the wait and the loop's condition read ended under it.
        lock.unlock();
        xsisim::InterruptScripts();
        lock.lock();
        // Each round waits up to a tenth of a second for the end, so a run that stops is noticed
        // promptly and one that catches a single interrupt soon gets the next.
        if (changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended; })) break;
        // The test's thread is still inside the script at this point and cannot report anything,
        // so the whole program is ended from here, with the text of what came late.
        if (std::chrono::steady_clock::now() > giveUp)
          testsupport::EndStuckTest(late + ", nor within " + within + " more of interrupts");
      }
    });
    // Blocks the test's thread until the code ends by itself or is stopped. The sink and the
    // interrupting thread must both be in place before this call.
    out.result = Run(code);
    raise(ended);  // code that never logged lets the thread go (and ask for nothing)
    // After the join, out.asked and late can be read without the lock, and the thread no longer
    // uses the locals it took by reference.
    interrupter.join();
    // The sink refers to locals of this function, so it has to be taken out before they go; a
    // later message would otherwise call into a frame that has ended.
    xsisim::SetLogSink(nullptr);
    // The missed deadline is reported here, on the test's own thread and after the run has
    // stopped, rather than from the helper thread.
    if (!late.empty()) ADD_FAILURE() << late;
    return out;
  }
  // The message a run stopped by an interrupt logs, or its start.
  std::wstring InterruptedError() const {
    // Python words an interrupt as its own exception, the other engines as "interrupted", for
    // example "JScript error: interrupted". Callers compare it as a prefix, because a line number
    // may follow.
    return IsPython() ? L"Python error: KeyboardInterrupt"
                      : std::wstring(Language()) + L" error: interrupted";
  }
  // A run long enough for any engine to look for an interrupt on the way.
  std::wstring Loop(const wchar_t* message) const {
    // Used to show that a run is not hit by an interrupt left over from before: a pending one
    // would stop the loop before the message is logged. The message is put between quotes as it
    // stands, so it must hold no quote or backslash.
    return Replace(Code(L"for i in range(100000):\n    pass\nApplication.LogMessage('@m')",
                        L"for (var i = 0; i < 100000; ++i) {}\nApplication.LogMessage('@m');",
                        L"For i = 1 To 100000\nNext\nApplication.LogMessage \"@m\""),
                   L"@m", message);
  }

  // Info messages that start with a prefix, oldest first.
  std::vector<std::wstring> Lines(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    // The call rfind(prefix, 0) can match at position 0 and nowhere else, so it is a test for the
    // start of the text. An empty prefix matches each message, which gives the whole list of info
    // messages.
    for (const std::wstring& m : Messages(siInfoMsg))
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
  }

  // The status of the latest call through Tovarin(), which overwrites it each time; it has to be
  // checked before the next call.
  CStatus status_;
};

// The engine's name ends each test's name, as in Languages/ScriptEngineTest.X/Python, so one
// language can be chosen with a filter. GoogleTest needs these names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Languages, ScriptEngineTest, ::testing::ValuesIn(Engines()),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param.name);
                         });

// ---- Text the host cannot hold ----

// A NUL would end the host's text early: the file after it is not the file
// the script named. Scripts are refused, never handed the shorter text.
TEST_P(ScriptEngineTest, AStringHoldingANulNeverReachesTheHostCut) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  struct Row {
    const char* name;
    const wchar_t *python, *jscript, *logged, *vbscript;
  } rows[] = {
      {"loaded", L"Application.LoadPlugin(@counter + '\\x00.evil')",
       L"Application.LoadPlugin(@counter + '\\u0000.evil');", L"holds a NUL character",
       L"Application.LoadPlugin @counter & Chr(0) & \".evil\""},
      {"unloaded", L"Application.UnloadPlugin(@counter + '\\x00.evil')",
       L"Application.UnloadPlugin(@counter + '\\u0000.evil');", L"holds a NUL character",
       L"Application.UnloadPlugin @counter & Chr(0) & \".evil\""},
      {"given to a command", L"Application.ExecuteCommand('Tovarin', [@counter + '\\x00.evil'])",
       L"Application.ExecuteCommand('Tovarin', [@counter + '\\u0000.evil']);", L"NUL character",
       L"Application.ExecuteCommand \"Tovarin\", Array(@counter & Chr(0) & \".evil\")"},
  };
  for (const Row& row : rows) {
    // Each row starts from an empty host. A counter plug-in that one row loaded by mistake would
    // otherwise be counted against the next row too.
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    // The result is not looked at: what matters is that the refusal reaches the error log and that
    // the file before the NUL is not loaded.
    Run(Code(row.python, row.jscript, row.vbscript));
    EXPECT_TRUE(Logged(row.logged, siErrorMsg)) << row.name;
    // The text before the NUL is the full path of the counter plug-in. Had the host been given the
    // text cut there, the two rows that load something would have loaded that file.
    EXPECT_FALSE(testsupport::PluginLoaded(L"FxCounter")) << row.name;
  }
  // Unloading by a NUL-cut name must not unload the file the cut names.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  // This time the counter is loaded beforehand, since the check for "not loaded" above says
  // nothing about an unload that went too far.
  Run(Code(L"Application.UnloadPlugin(@counter + '\\x00.evil')",
           L"Application.UnloadPlugin(@counter + '\\u0000.evil');",
           L"Application.UnloadPlugin @counter & Chr(0) & \".evil\""));
  EXPECT_TRUE(testsupport::PluginLoaded(L"FxCounter"));
}

// ---- Through Tovarin's command ----

TEST_P(ScriptEngineTest, TovarinRunsTheCodeAgainstAFreshLoad) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // Each call of CounterBump returns the next count, so the line shows both that the command is
  // there and how often it has run since the plug-in was loaded.
  const std::wstring bump = Code(
      L"Application.LogMessage('bumps=%d,%d' % (Application.CounterBump(), "
      L"Application.CounterBump()))",
      L"Application.LogMessage('bumps=' + Application.CounterBump() + ',' + "
      L"Application.CounterBump());",
      L"Application.LogMessage \"bumps=\" & Application.CounterBump() & \",\" & "
      L"Application.CounterBump()");

  // With unload false the plug-in stays, and the code has taken the counts 1 and 2.
  EXPECT_EQ(Tovarin(fixtures::kCounter, bump, false), CValue(L"FxCounter"));
  EXPECT_EQ(status_, CStatus::OK);
  // Still loaded: the host's own call continues the count.
  CValue out;
  Application().ExecuteCommand(L"CounterBump", CValueArray(), out);
  // The third call since the load gives 3, which shows that the code worked on the same loaded
  // copy as the host's own commands.
  EXPECT_EQ(static_cast<long>(out), 3);

  // The reload resets the fixture: the code sees its counts start again.
  EXPECT_EQ(Tovarin(fixtures::kCounter, bump, true), CValue(L"FxCounter"));
  // Both runs log "bumps=1,2". Had the second run met the copy from the first, with its count at
  // 3, its line would be "bumps=4,5".
  EXPECT_EQ(Lines(L"bumps="), (std::vector<std::wstring>{L"bumps=1,2", L"bumps=1,2"}));
  // The second call asked for an unload, so the counter is gone although it was already loaded
  // before that call.
  EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"});
  EXPECT_TRUE(Messages(siErrorMsg).empty()) << xsisim::Utf8(Messages(siErrorMsg)[0]);
}

// A logged message matches an expectation that is its start, or, written
// "start...end", its start and its end.
bool Matches(const std::wstring& text, const std::wstring& expected) {
  const size_t gap = expected.find(L"...");
  // A text shorter than the expectation gives a shorter substring and so does not match.
  if (gap == std::wstring::npos) return text.substr(0, expected.size()) == expected;
  const std::wstring start = expected.substr(0, gap), end = expected.substr(gap + 3);
  // The length is checked first, so the start and the end cannot share characters, and the
  // position of the end cannot fall below zero.
  return text.size() >= start.size() + end.size() && text.compare(0, start.size(), start) == 0 &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(ScriptEngineTest, AScriptsErrorIsLoggedAndTheCommandStillReturnsTheName) {
  // One failing script in each language and what the log should say of it. A null snippet means
  // that the language has no such case. A null activeJScriptLog makes Pick fall back to the
  // Duktape text, so a row with a JScript snippet needs its own wording there if the two engines
  // differ.
  struct Case {
    const char* name;
    const wchar_t* python;
    const wchar_t* jscript;
    const wchar_t* pythonLog;  // the whole logged message, or its start (see Matches)
    const wchar_t* jscriptLog;
    // Null where the case has no VBScript form.
    const wchar_t* vbscript = nullptr;
    // Needed wherever vbscript is given: the expected text is turned into a string, which must not
    // be made from a null pointer.
    const wchar_t* vbscriptLog = nullptr;
    const wchar_t* activeJScriptLog = nullptr;  // the system's JScript words it its own way
  };
  static const Case cases[] = {
      {"raise", L"x = 1\nraise ValueError('bad input')",
       L"var x = 1;\nthrow new Error('bad input');",
       L"Python error: ValueError: bad input (line 2)", L"JScript error: Error: bad input (line 2)",
       L"x = 1\nErr.Raise vbObjectError + 1, \"script\", \"bad input\"",
       L"VBScript error: bad input (line 2)", L"JScript error: bad input (line 2)"},
      {"syntax error", L"x = 1\ndef broken(:\n  pass", L"var x = 1;\nfunction (",
       L"Python error: SyntaxError: invalid syntax (line 2)",
       L"JScript error: SyntaxError: function name required (line 2", L"x = 1\nIf Then",
       L"VBScript error: ...(line 2)", L"JScript error: ...(line 2)"},
      {"failing command", L"\nApplication.SampleGreet('')", L"\nApplication.SampleGreet('');",
       L"Python error: RuntimeError: SampleGreet failed (0x80070057) (line 2)",
       L"JScript error: Error: SampleGreet failed (0x80070057) (line 2)",
       L"\nApplication.SampleGreet \"\"",
       L"VBScript error: SampleGreet failed (0x80070057) (line 2)",
       L"JScript error: SampleGreet failed (0x80070057) (line 2)"},
      {"no such command", L"Application.NoSuchCommand()", L"Application.NoSuchCommand();",
       L"Python error: AttributeError: Unknown command: NoSuchCommand. (line 1)",
       L"JScript error: TypeError: Unknown command: NoSuchCommand. (line 1)",
       L"Application.NoSuchCommand",
       L"VBScript error: Object doesn't support this property or method",
       L"JScript error: Object doesn't support this property or method"},
      {"unpassable value", L"Application.SampleGreet({})", L"Application.SampleGreet({});",
       L"Python error: TypeError: cannot pass a dict to the host (line 1)",
       L"JScript error: Error: cannot pass an object to the host (line 1)",
       L"Class Thing\nEnd Class\nApplication.SampleGreet New Thing",
       L"VBScript error: cannot pass an object to the host (line 3)",
       L"JScript error: cannot pass an object to the host (line 1)"},
      {"list that holds itself", L"a = []\na.append(a)\nApplication.SampleGreet(a)",
       L"var a = [];\na.push(a);\nApplication.SampleGreet(a);",
       L"Python error: ValueError: a list nested too deep to pass to the host (line 3)",
       L"JScript error: Error: an array nested too deep to pass to the host (line 3)",
       // VBScript's arrays are values: none can hold itself.
       nullptr, nullptr, L"JScript error: an array nested too deep to pass to the host (line 3)"},
      {"a collection key that is neither", L"\nApplication.Plugins(True)",
       L"\nApplication.Plugins(true);",
       L"Python error: TypeError: A collection's element is found by its name or its position. "
       L"(line 2)",
       L"JScript error: Error: A collection's element is found by its name or its position. "
       L"(line 2)",
       L"\nSet p = Application.Plugins(True)",
       L"VBScript error: A collection's element is found by its name or its position. (line 2)",
       L"JScript error: A collection's element is found by its name or its position. (line 2)"},
      {"endless recursion", L"def f():\n  f()\nf()", L"function f() { f(); }\nf();",
       L"Python error: RecursionError: maximum recursion depth exceeded",
       L"JScript error: RangeError: ",
       // Wine's VBScript has no depth limit of its own: the process's
       // stack overflows, so no VBScript row.
       nullptr, nullptr, L"JScript error: Out of stack space"},
      // The host has no user interface: a dialog fails at once.
      {"a dialog", nullptr, nullptr, nullptr, nullptr, L"x = 1\nMsgBox \"hi\"",
       L"VBScript error: ...(line 2)"},
      // An exit with a number is the script's own choice, not an error (the
      // command-line host's tests show it); one with a message is.
      {"exit", L"import sys\nsys.exit('stop')", L"throw 3;",
       L"Python error: SystemExit: stop (line 2)", L"JScript error: 3", L"x = 1\nErr.Raise 3",
       L"VBScript error: ...(line 2)", L"JScript error: ...(line 1)"},
  };
  // Loaded once for the whole table. Each row has the command load the sample and unload it again,
  // so the rows do not see each other's plug-in.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  for (const Case& row : cases) {
    // Active Scripting's JScript runs the same snippet as Duktape here; the two differ in their
    // expected messages, not in their code.
    if (!Pick(row.python, row.jscript, row.vbscript)) continue;
    xsisim::ClearLog();
    const std::wstring code = Code(row.python, row.jscript, row.vbscript);
    // The script fails, but the command does not: it still returns the plug-in's name with an OK
    // status. The script's error is to be found in the log.
    EXPECT_EQ(Tovarin(fixtures::kSample, code, true), CValue(L"TovarinSample")) << row.name;
    EXPECT_EQ(status_, CStatus::OK) << row.name;
    // The unload that was asked for must happen after a failed script too, or the sample would
    // stay behind for the next row.
    EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"}) << row.name;
    const std::wstring expected =
        Pick(row.pythonLog, row.jscriptLog, row.vbscriptLog, row.activeJScriptLog);
    const std::vector<std::wstring> errors = Messages(siErrorMsg);
    // Stops the test before back() is called on an empty list, which is undefined.
    ASSERT_FALSE(errors.empty()) << row.name;
    // The last error is compared, because a failing command may log its own reason before the
    // script's error is logged.
    EXPECT_TRUE(Matches(errors.back(), expected))
        << row.name << ": " << xsisim::Utf8(errors.back()) << "\nnot " << xsisim::Utf8(expected);
  }
  // The interpreter survived every one of them.
  xsisim::ClearLog();
  // A run after all the failures shows that neither the recursion nor the exit left the
  // interpreter unable to run code.
  MustRun(Code(L"Application.LogMessage('still here')", L"Application.LogMessage('still here');",
               L"Application.LogMessage \"still here\""));
  EXPECT_EQ(Lines(L"still here").size(), 1u);
}

// A call of a name no command has fails in the host's words, as a run of it
// says them, with the near miss where there is one, as the script's own
// error (a script may catch it); reading the name gives nothing, so a
// script can tell that no such command is there. The Active Scripting
// engines say it in the system's words (the case above).
TEST_P(ScriptEngineTest, ACallOfAnUnknownCommandSaysSoAndNamesTheNearMiss) {
  // What remains are Python and Duktape, so the null given for VBScript in the Pick calls below is
  // not reached.
  if (ClosesOnReset()) GTEST_SKIP() << "Active Scripting: the system's engines word it";
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  const struct {
    const char* name;
    const wchar_t* command;
    const wchar_t* said;
  } rows[] = {
      {"unknown", L"NoSuchCommand", L"Unknown command: NoSuchCommand."},
      {"misspelt", L"SampleGret", L"Unknown command: SampleGret. Did you mean SampleGreet?"},
      {"two letters swapped", L"SmapleGreet",
       L"Unknown command: SmapleGreet. Did you mean SampleGreet?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::wstring name = row.command;
    xsisim::ClearLog();
    // The path tokens are handled by Code and @name is filled in afterwards. The name is put in as
    // an identifier after "Application.", not as a string.
    const CScriptErrorDescriptor result =
        Run(Replace(Code(L"Application.@name('x')", L"Application.@name('x');"), L"@name", name));
    EXPECT_FALSE(result.GetStatus().Succeeded());
    EXPECT_EQ(
        result.GetDescription().GetWideString(),
        std::wstring(Pick(L"AttributeError: ", L"TypeError: ", nullptr)) + row.said + L" (line 1)");
    xsisim::ClearLog();
    // The same call, now caught by the script, has to succeed as a run. The second half only reads
    // the name: Python asks with hasattr, JScript with typeof and the in operator, and none of
    // these may raise.
    MustRun(Replace(Code(L"try:\n  Application.@name()\nexcept AttributeError as e:\n"
                         L"  Application.LogMessage('caught: ' + str(e))\n"
                         L"Application.LogMessage('there: ' + str(hasattr(Application, '@name')))",
                         L"try { Application.@name(); } catch (e) {\n"
                         L"  Application.LogMessage('caught: ' + e.message);\n}\n"
                         L"Application.LogMessage('there: ' + typeof Application.@name + ' ' +\n"
                         L"                       ('@name' in Application));"),
                    L"@name", name));
    // The caught message is the host's sentence alone; the line number belongs to the description
    // of a run that failed.
    EXPECT_EQ(Lines(L"caught: "), std::vector<std::wstring>{L"caught: " + std::wstring(row.said)});
    EXPECT_EQ(Lines(L"there: "),
              std::vector<std::wstring>{Pick(L"there: False", L"there: undefined false", nullptr)});
  }
  // A call of a missing method of another object keeps the engine's words.
  const CScriptErrorDescriptor other =
      Run(Code(L"class O: pass\nO().SampleGret()", L"var o = {};\no.SampleGret();"));
  // The misspelt name is called on an object of the script's own, so a near miss among the host's
  // commands has nothing to do with it.
  EXPECT_EQ(std::wstring(other.GetDescription().GetWideString()).find(L"Unknown command"),
            std::wstring::npos)
      << xsisim::Utf8(other.GetDescription().GetWideString());
}

TEST_P(ScriptEngineTest, TheErrorDescriptorCarriesTheMessageAndTheLine) {
  CScriptErrorDescriptor result =
      Run(Code(L"a = 1\n\nraise KeyError('k')", L"var a = 1;\n\nthrow new TypeError('k');",
               L"a = 1\n\nErr.Raise vbObjectError + 1, \"script\", \"k\""));
  EXPECT_FALSE(result.GetStatus().Succeeded());
  // The line is available as a number as well as in the text. The empty second line of each
  // snippet must be counted for this to be 3.
  EXPECT_EQ(result.GetLine(), 3);
  const std::wstring description = result.GetDescription().GetWideString();
  // The languages differ in what stands before the line: Python quotes a KeyError's key, Duktape
  // names the error's type, and the Active Scripting engines give the bare message.
  EXPECT_EQ(description, Pick(L"KeyError: 'k' (line 3)", L"TypeError: k (line 3)", L"k (line 3)",
                              L"k (line 3)"));
  // Comparing the whole list shows that the error is logged once, with the same description behind
  // the language's name.
  EXPECT_EQ(Messages(siErrorMsg),
            std::vector<std::wstring>{std::wstring(Language()) + L" error: " + description});

  // A good run after a failed one has an empty description, so the earlier error does not linger
  // in the new descriptor.
  CScriptErrorDescriptor fine = Run(Code(L"a = 2", L"var a = 2;", L"a = 2"));
  EXPECT_TRUE(fine.GetStatus().Succeeded());
  EXPECT_TRUE(fine.GetDescription().IsEmpty());
}

// A program runs a file's code and then calls its top-level functions one by
// one (xsisim test does): listed in the order the code defines them, called
// with their return value or their error, which is logged as a run's is.
TEST_P(ScriptEngineTest, AScriptsFunctionsAreListedInOrderAndCalledOneByOne) {
  // The names are chosen so that the order of definition, zeta before alpha, differs from the
  // alphabetical one. The variable and Python's imported join are there to be left out of the
  // list.
  MustRun(
      Code(L"from os.path import join\n"
           L"def fn_zeta():\n    return 6 * 7\n"
           L"def fn_alpha():\n    Application.LogMessage('alpha ran')\n"
           L"def fn_raises():\n    assert False, 'not so'\n"
           L"not_a_function = 3\n",
           L"function fn_zeta() { return 6 * 7; }\n"
           L"function fn_alpha() { LogMessage('alpha ran'); }\n"
           L"function fn_raises() { throw new Error('not so'); }\n"
           L"var not_a_function = 3;\n",
           L"Function fn_zeta()\n  fn_zeta = 6 * 7\nEnd Function\n"
           L"Sub fn_alpha()\n  LogMessage \"alpha ran\"\nEnd Sub\n"
           L"Sub fn_raises()\n  Err.Raise vbObjectError + 1, \"script\", \"not so\"\nEnd Sub\n"
           L"not_a_function = 3\n"));
  // Earlier runs' functions are there too: the embedded interpreters keep
  // their state.
  const std::vector<std::wstring> names = xsisim::ScriptFunctions(Language());
  // Gives a name's position in the list, or the size of the list when the name is not there. The
  // checks below use both meanings.
  const auto at = [&names](const wchar_t* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at(L"fn_zeta"), at(L"fn_alpha"));
  EXPECT_LT(at(L"fn_alpha"), at(L"fn_raises"));
  // Together with the two checks above, this shows that all three functions are listed: the
  // positions rise strictly, and the last of them is still below the size.
  EXPECT_LT(at(L"fn_raises"), static_cast<long>(names.size()));
  EXPECT_EQ(at(L"not_a_function"), static_cast<long>(names.size()));
  EXPECT_EQ(at(L"join"), static_cast<long>(names.size()));  // imported: not the code's own
  EXPECT_EQ(at(L"LogMessage"), static_cast<long>(names.size()));

  // The call returns status, value and error together, so a failing function is told by its status
  // and not by an exception.
  const xsisim::ScriptCall zeta = xsisim::CallScriptFunction(Language(), L"fn_zeta");
  EXPECT_TRUE(zeta.status.Succeeded()) << xsisim::Utf8(zeta.error);
  EXPECT_EQ(zeta.value, CValue(42));
  const xsisim::ScriptCall alpha = xsisim::CallScriptFunction(Language(), L"fn_alpha");
  EXPECT_TRUE(alpha.status.Succeeded()) << xsisim::Utf8(alpha.error);
  // A function without a return value gives an empty value in each language, whether the language
  // calls that None, undefined or Empty.
  EXPECT_TRUE(alpha.value.IsEmpty());
  EXPECT_EQ(Messages(siInfoMsg), std::vector<std::wstring>{L"alpha ran"});

  const xsisim::ScriptCall raises = xsisim::CallScriptFunction(Language(), L"fn_raises");
  EXPECT_FALSE(raises.status.Succeeded());
  EXPECT_EQ(raises.error, Pick(L"AssertionError: not so (line 7)", L"Error: not so (line 3)",
                               L"not so (line 8)", L"not so (line 3)"));
  // The failed call logs the same line as a failed run would, and the two good calls before it
  // logged no error.
  EXPECT_EQ(Messages(siErrorMsg),
            std::vector<std::wstring>{std::wstring(Language()) + L" error: " + raises.error});

  // Asking for a function that was not defined is an ordinary failure whose error names the
  // function, so a mistyped name can be recognised.
  const xsisim::ScriptCall missing = xsisim::CallScriptFunction(Language(), L"fn_never_defined");
  EXPECT_FALSE(missing.status.Succeeded());
  EXPECT_NE(missing.error.find(L"fn_never_defined"), std::wstring::npos)
      << xsisim::Utf8(missing.error);
}

// Code that unloads the plug-in it runs after, or unloads it and loads it
// again: the copy Tovarin loaded is gone once the code has run.
struct CodeOnThePlugin {
  // A snippet that acts on the counter plug-in while Tovarin is still busy with it. The table is
  // shared by the test of the command and the test of the page, which expect different things of
  // the same code.
  const char* name;
  const wchar_t *python, *jscript, *vbscript;
  bool reloads;  // a copy of the plug-in is loaded when the code ends
};
const CodeOnThePlugin kCodeOnThePlugin[] = {
    {"unloads it", L"Application.UnloadPlugin(@counter)", L"Application.UnloadPlugin(@counter);",
     L"Application.UnloadPlugin @counter", false},
    {"reloads it", L"Application.UnloadPlugin(@counter)\nApplication.LoadPlugin(@counter)",
     L"Application.UnloadPlugin(@counter);\nApplication.LoadPlugin(@counter);",
     L"Application.UnloadPlugin @counter\nApplication.LoadPlugin @counter", true},
};

TEST_P(ScriptEngineTest, TovarinReturnsTheNameItLoadedWhateverTheCodeDoesWithThePlugin) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  for (const CodeOnThePlugin& row : kCodeOnThePlugin) {
    // Each snippet runs with and without the unload, which gives four cases; in one of them, the
    // reload without unload, a copy is left at the end.
    for (const bool unload : {true, false}) {
      const std::string where = std::string(row.name) + (unload ? ", unload" : ", keep");
      // The case that keeps a reloaded copy leaves the counter behind, so it is removed before the
      // next one. The log is cleared after this call, so what the call itself logs is not taken
      // for the command's.
      Application().UnloadPlugin(fixtures::kCounter);
      xsisim::ClearLog();
      // The name is expected even where the plug-in is gone by the time the code ends, so it must
      // be that of the load and not be looked up afterwards.
      EXPECT_EQ(Tovarin(fixtures::kCounter, Code(row.python, row.jscript, row.vbscript), unload),
                CValue(L"FxCounter"))
          << where;
      EXPECT_EQ(status_, CStatus::OK) << where;
      // Asked to unload, the command unloads the copy the code loaded too.
      EXPECT_EQ(testsupport::PluginLoaded(L"FxCounter"), row.reloads && !unload) << where;
      EXPECT_TRUE(Messages(siErrorMsg).empty()) << where;
    }
  }
}

// From the page: a copy the code loaded again is the one reported, unloaded
// or kept for "unload"; with no copy left there is nothing to report or unload.
TEST_P(ScriptEngineTest, APageRunWhoseCodeUnloadsOrReloadsItsPlugin) {
  for (const CodeOnThePlugin& row : kCodeOnThePlugin) {
    for (const bool unload : {true, false}) {
      const std::string where = std::string(row.name) + (unload ? ", unload" : ", keep");
      // Starting over also removes the page and the scene of the previous case, which clearing the
      // log alone would not do.
      xsisim::Reset();
      ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid()) << where;
      CustomProperty prop;
      xsisim::Page page;
      // The helper's own ASSERT would leave the helper but not this test. The macro turns such a
      // failure into one that stops here, before an unopened page is used.
      ASSERT_NO_FATAL_FAILURE(testsupport::OpenTovarinPage(prop, page)) << where;
      // The details are asked for in each case, so whether they show depends on what the run found
      // and not on this setting.
      page.Set(L"show_details", CValue(true));
      page.Set(L"code", CValue(Code(row.python, row.jscript, row.vbscript).c_str()));
      page.Set(L"language", CValue(Language()));
      page.Set(L"unload", CValue(unload));
      page.Set(L"filepath", CValue(fixtures::kCounter));
      // Cleared after the page is set up, so the check for errors covers the pressing of the
      // button and nothing before it.
      xsisim::ClearLog();

      // Even when the code has unloaded its plug-in the button's handler reports OK; a plug-in
      // that is gone is not an error here.
      EXPECT_EQ(page.Press(L"run"), CStatus::OK) << where;
      EXPECT_TRUE(Messages(siErrorMsg).empty()) << where;
      const bool kept = row.reloads && !unload;
      EXPECT_EQ(testsupport::PluginLoaded(L"FxCounter"), kept) << where;
      // The button has to follow what is really loaded: enabled for the copy that was reloaded and
      // kept, disabled where nothing is left to unload.
      EXPECT_EQ(page.ButtonEnabled(L"unload"), kept) << where;
      // The details depend on reloads alone, not on unload: with a reload and an unload they still
      // describe the copy, although it is no longer loaded.
      EXPECT_EQ(page.Shown(L"details"), row.reloads) << where;
      EXPECT_EQ(page.Shown(L"warning_details"), !row.reloads) << where;
      if (row.reloads) {
        // Stops the test before the first row of an empty grid is read.
        ASSERT_FALSE(page.Grid(L"details").empty()) << where;
        EXPECT_EQ(page.Grid(L"details")[0], std::vector<std::wstring>{L"FxCounter"}) << where;
      }
      if (kept) {
        // The kept copy is not the one the run first loaded, so this shows that the button works
        // on the copy that replaced it.
        EXPECT_EQ(page.Press(L"unload"), CStatus::OK) << where;
        EXPECT_FALSE(testsupport::PluginLoaded(L"FxCounter")) << where;
      }
    }
  }
}

TEST_P(ScriptEngineTest, ScriptsRunTovarinAndTheNestedCodeSharesTheirInterpreter) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // The inner code runs inside the outer script's call, in the same
  // interpreter: what it defines, the outer script reads afterwards.
  MustRun(Code(
      L"name = Application.Tovarin(@counter, 'inner_bump = Application.CounterBump()', 'Python', "
      L"False)\n"
      L"Application.LogMessage('nested: %s %d %d' % (name, inner_bump, Application.CounterBump()))",
      L"var name = Application.Tovarin(@counter, 'var innerBump = Application.CounterBump();', "
      L"'JScript', false);\n"
      L"Application.LogMessage('nested: ' + name + ' ' + innerBump + ' ' + "
      L"Application.CounterBump());",
      L"name = Application.Tovarin(@counter, \"innerBump = Application.CounterBump()\", "
      L"\"VBScript\", False)\n"
      L"Application.LogMessage \"nested: \" & name & \" \" & innerBump & \" \" & "
      L"Application.CounterBump()"));
  // The inner code takes count 1 and stores it in a variable; the outer script reads that variable
  // and bumps again, which gives 2. Since unload is False, the plug-in is still loaded for that
  // second call.
  EXPECT_EQ(Lines(L"nested:"), std::vector<std::wstring>{L"nested: FxCounter 1 2"});
  // The nested run left the counter loaded, after Tovarin in the order of loading.
  EXPECT_EQ(PluginNames(), (std::vector<std::wstring>{L"Tovarin", L"FxCounter"}));
}

TEST_P(ScriptEngineTest, ACommandThatFailsRaisesWithItsStatus) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // Two failures are provoked: Tovarin refuses to work on its own file, and a command that does
  // not exist is run by name. Each script catches the error and logs its text, and the run as a
  // whole must succeed.
  MustRun(
      Code(L"def attempt(call):\n"
           L"    try:\n"
           L"        call()\n"
           L"    except RuntimeError as e:\n"
           L"        Application.LogMessage('caught: %s' % e)\n"
           L"attempt(lambda: Application.Tovarin(@tovarin))\n"
           L"attempt(lambda: Application.ExecuteCommand('NoSuchCommand'))\n",
           L"function attempt(call) {\n"
           L"  try { call(); } catch (e) { Application.LogMessage('caught: ' + e.message); }\n"
           L"}\n"
           L"attempt(function () { Application.Tovarin(@tovarin); });\n"
           L"attempt(function () { Application.ExecuteCommand('NoSuchCommand'); });\n",
           L"On Error Resume Next\n"
           L"Application.Tovarin @tovarin\n"
           L"Application.LogMessage \"caught: \" & Err.Description & \" \" & Hex(Err.Number)\n"
           L"Err.Clear\n"
           L"Application.ExecuteCommand \"NoSuchCommand\"\n"
           L"Application.LogMessage \"caught: \" & Err.Description & \" \" & Hex(Err.Number)\n",
           // Through Active Scripting the error's number is the command's status.
           L"function attempt(call) {\n"
           L"  try { call(); } catch (e) {\n"
           L"    Application.LogMessage('caught: ' + e.message + ' ' +\n"
           L"        (e.number >>> 0).toString(16).toUpperCase());\n"
           L"  }\n"
           L"}\n"
           L"attempt(function () { Application.Tovarin(@tovarin); });\n"
           L"attempt(function () { Application.ExecuteCommand('NoSuchCommand'); });\n"));
  // The Active Scripting snippets add the error's number in hexadecimal. It equals the status in
  // the message, so the first line ends in "(0x80070057) 80070057"; the other engines have no such
  // number to add.
  const std::wstring number1 = ClosesOnReset() ? L" 80070057" : L"";
  const std::wstring number2 = ClosesOnReset() ? L" 80004005" : L"";
  EXPECT_EQ(Lines(L"caught:"),
            (std::vector<std::wstring>{L"caught: Tovarin failed (0x80070057)" + number1,
                                       L"caught: NoSuchCommand failed (0x80004005)" + number2}));
  // The commands' own reasons are in the log beside.
  EXPECT_TRUE(Logged(L"You can't play with this plug-in.", siErrorMsg));
  // The caught text holds just the command's name and status, so this line in the log is where the
  // reason can be read.
  EXPECT_TRUE(Logged(L"Unknown command: NoSuchCommand.", siErrorMsg));
}

// ---- Interrupts ----

// Wine's Active Scripting engines neither poll their site nor take
// InterruptScriptThread: there, code stops at its next call into the host,
// so their loops call it, and a loop that catches the stop and goes on
// cannot be stopped.
TEST_P(ScriptEngineTest, AnInterruptStopsARunawaySnippetAndTheHostGoesOn) {
  // One endless script for each engine. Each one logs "spinning" first, since RunInterrupted waits
  // for that before it interrupts.
  struct Row {
    const char* name;
    const wchar_t *python, *jscript;
    size_t stopped;  // the runs the interrupt stops, nested ones included
    const wchar_t *vbscript, *activeJScript;
  };
  static const Row rows[] = {
      {"a busy loop", L"Application.LogMessage('spinning')\nwhile True:\n    pass",
       L"Application.LogMessage('spinning');\nwhile (true) {}", 1,
       L"Application.LogMessage \"spinning\"\nDo\n  n = Application.Plugins.Count\nLoop",
       L"Application.LogMessage('spinning');\nwhile (true) { Application.Plugins.Count; }"},
      {"a loop that catches what it can",
       L"Application.LogMessage('spinning')\n"
       L"while True:\n"
       L"    try:\n"
       L"        while True:\n"
       L"            pass\n"
       L"    except Exception:\n"
       L"        pass\n",
       L"Application.LogMessage('spinning');\n"
       L"while (true) {\n"
       L"  try { while (true) {} } catch (e) {} finally { for (;;) {} }\n"
       L"}\n",
       1, nullptr, L""},  // Active Scripting: none (see above)
      {"a loop run through Tovarin inside one",
       L"Application.Tovarin(@sample, \"Application.LogMessage('spinning')\\nwhile True:\\n    "
       L"pass\", 'Python', True)\n"
       L"while True:\n"
       L"    pass\n",
       L"Application.Tovarin(@sample, \"Application.LogMessage('spinning');\\nwhile (true) {}\", "
       L"'JScript', true);\n"
       L"while (true) {}\n",
       2,
       L"Application.Tovarin @sample, \"Application.LogMessage \"\"spinning\"\"\" & vbLf & "
       L"\"Do : n = Application.Plugins.Count : Loop\", \"VBScript\", True\n"
       L"Do\n  n = Application.Plugins.Count\nLoop\n",
       L"Application.Tovarin(@sample, \"Application.LogMessage('spinning');\\n"
       L"while (true) { Application.Plugins.Count; }\", 'JScript', true);\n"
       L"while (true) { Application.Plugins.Count; }\n"},
  };
  // Tovarin is there for the nested row and stays loaded through the table, so the list of
  // plug-ins after each row should hold it alone.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  for (const Row& row : rows) {
    const std::wstring code = Code(row.python, row.jscript, row.vbscript, row.activeJScript);
    // Covers both ways of leaving a case out: the null for VBScript, which Code turns into empty
    // text, and the empty text given for Active Scripting's JScript.
    if (code.empty()) continue;
    xsisim::ClearLog();
    const Interrupted run = RunInterrupted(code);
    // InterruptScripts answers true when a script is running to be stopped; the test further down
    // shows the false answer.
    EXPECT_TRUE(run.asked) << row.name;
    EXPECT_FALSE(run.result.GetStatus().Succeeded()) << row.name;
    const std::wstring description = run.result.GetDescription().GetWideString();
    const std::wstring expected = IsPython() ? L"KeyboardInterrupt" : L"interrupted";
    // Compared as a prefix, since the line at which the engine noticed the interrupt may follow
    // and is not predictable.
    EXPECT_EQ(description.substr(0, expected.size()), expected)
        << row.name << ": " << xsisim::Utf8(description);
    // Counts the runs that were stopped, as each logs an error of its own. For the nested row that
    // is 2: the inner loop run by Tovarin, and the outer script, whose own loop comes after it and
    // is stopped by the same interrupt.
    std::vector<std::wstring> stopped;
    for (const std::wstring& error : Messages(siErrorMsg))
      if (error.rfind(InterruptedError(), 0) == 0) stopped.push_back(error);
    EXPECT_EQ(stopped.size(), row.stopped) << row.name;
    // Tovarin went on after the code it ran was stopped: it unloaded the sample.
    EXPECT_EQ(PluginNames(), std::vector<std::wstring>{L"Tovarin"}) << row.name;

    // A short run right after the stopped one has to reach its message, which shows that the
    // interrupt does not carry over.
    MustRun(Loop(L"after"));
    EXPECT_EQ(Lines(L"after"), std::vector<std::wstring>{L"after"}) << row.name;
  }
}

TEST_P(ScriptEngineTest, AnInterruptThatFindsNoScriptRunningAsksNothing) {
  // A request made with no script running must not be stored for later: the loop on the next line
  // would be stopped by it before it logs.
  EXPECT_FALSE(xsisim::InterruptScripts());
  MustRun(Loop(L"ran"));
  EXPECT_EQ(Lines(L"ran"), std::vector<std::wstring>{L"ran"});
}

// The interrupt holds until the outermost run ends, here one that ends right
// after the nested run it stopped; the next run starts clear.
TEST_P(ScriptEngineTest, AnInterruptOfNestedCodeDoesNotReachTheNextRun) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // The outer script has nothing left to do after the nested run, so it may end before it notices
  // the interrupt itself. Its own result is therefore not checked, just the answer to the request
  // and the error of the nested run.
  const Interrupted run = RunInterrupted(
      Code(L"Application.Tovarin(@sample, \"Application.LogMessage('spinning')\\nwhile True:\\n    "
           L"pass\", 'Python', True)",
           L"Application.Tovarin(@sample, \"Application.LogMessage('spinning');\\nwhile (true) "
           L"{}\", 'JScript', true);",
           L"Application.Tovarin @sample, \"Application.LogMessage \"\"spinning\"\"\" & vbLf & "
           L"\"Do : n = Application.Plugins.Count : Loop\", \"VBScript\", True",
           L"Application.Tovarin(@sample, \"Application.LogMessage('spinning');\\n"
           L"while (true) { Application.Plugins.Count; }\", 'JScript', true);"));
  EXPECT_TRUE(run.asked);
  EXPECT_TRUE(Logged(InterruptedError(), siErrorMsg));
  // If the interrupt were cleared when the outer script noticed it, rather than when the outermost
  // run ends, it would still be pending here and stop this loop.
  MustRun(Loop(L"next"));
  EXPECT_EQ(Lines(L"next"), std::vector<std::wstring>{L"next"});
}

// A Ctrl-C may come when the code is done but its run has not ended: here
// as the run hands the script's last output to the log (Python's unfinished
// line of print goes there as the run ends). The next run is not hit by it.
TEST_P(ScriptEngineTest, AnInterruptAsARunEndsDoesNotReachTheNextRun) {
  // The interrupt comes from inside the log call, so its moment is fixed without a second thread:
  // the script's output is being handed over and the run has not returned yet.
  xsisim::SetLogSink([](const xsisim::LogEntry& entry) {
    if (entry.text == L"ending") xsisim::InterruptScripts();
  });
  // The result is left unchecked, since the run may end either well or as interrupted. In Python
  // the text has no newline, so it is held back until the run ends.
  Run(Code(L"print('ending', end='')", L"print('ending');", L"print \"ending\""));
  // Taken out before the next run, which is meant to go without any interrupt.
  xsisim::SetLogSink(nullptr);
  EXPECT_EQ(Lines(L"ending"), std::vector<std::wstring>{L"ending"});
  MustRun(Loop(L"next"));
  EXPECT_EQ(Lines(L"next"), std::vector<std::wstring>{L"next"});
}

// ---- The Application object ----

// What one snippet defines the next one sees. A reset keeps the embedded
// interpreters' state; it closes the Active Scripting engines, and their
// state goes with them.
TEST_P(ScriptEngineTest, StatePersistsFromOneSnippetToTheNextAndPastAReset) {
  MustRun(Code(L"kept_value = 41", L"var keptValue = 41;", L"keptValue = 41"));
  const std::wstring read = Code(L"Application.LogMessage('kept=%d' % (kept_value + 1))",
                                 L"Application.LogMessage('kept=' + (keptValue + 1));",
                                 L"Application.LogMessage \"kept=\" & (keptValue + 1)");
  MustRun(read);
  // The second snippet finds the variable of the first: 41 and the added 1 give 42.
  EXPECT_EQ(Lines(L"kept="), std::vector<std::wstring>{L"kept=42"});
  xsisim::Reset();  // the host starts over; the interpreter does not
  if (ClosesOnReset()) {
    // Reading the variable in a new engine finds it undefined, or Empty in VBScript, and is no
    // error in either language. Python's snippet is null because ClosesOnReset is false for
    // Python.
    MustRun(Code(nullptr, L"Application.LogMessage('after: ' + typeof keptValue);",
                 L"Application.LogMessage \"after: \" & IsEmpty(keptValue)"));
    EXPECT_EQ(Lines(L"after: "),
              std::vector<std::wstring>{IsVBScript() ? L"after: True" : L"after: undefined"});
    return;
  }
  MustRun(read);
  // One line is expected and not two, since the reset emptied the log; this one comes from the run
  // after it.
  EXPECT_EQ(Lines(L"kept="), std::vector<std::wstring>{L"kept=42"});
}

TEST_P(ScriptEngineTest, CommandsByNameTakeDefaultsAndGiveTheirReturnValue) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // Calls the same command in the different ways a script can leave arguments out: none given, a
  // null or undefined in place of one, a later one alone (by keyword in Python, by empty places in
  // VBScript), and a list through ExecuteCommand. A helper logs each return value so that an
  // absent one can be seen.
  MustRun(
      Code(L"def show(value):\n"
           L"    Application.LogMessage('got ' + ('none' if value is None else value))\n"
           L"show(Application.ScriptedEcho())\n"
           L"show(Application.ScriptedEcho('a', 5, False))\n"
           L"show(Application.ScriptedEcho(None, 7))\n"
           L"show(Application.ScriptedEcho(in_flag=False))\n"
           L"show(Application.ExecuteCommand('ScriptedEcho', ['b']))\n"
           L"show(Application.ExecuteCommand('ScriptedEcho'))\n"
           L"show(Application.scriptedecho('any case'))\n"
           L"show(Application.ScriptedNoReturn())\n",
           L"function show(value) {\n"
           L"  Application.LogMessage('got ' + (value === undefined ? 'none' : value));\n"
           L"}\n"
           L"show(Application.ScriptedEcho());\n"
           L"show(Application.ScriptedEcho('a', 5, false));\n"
           L"show(Application.ScriptedEcho(null, 7));\n"
           L"show(Application.ScriptedEcho(undefined, undefined, false));\n"
           L"show(Application.ExecuteCommand('ScriptedEcho', ['b']));\n"
           L"show(Application.ExecuteCommand('ScriptedEcho'));\n"
           L"show(Application.scriptedecho('any case'));\n"
           L"show(Application.ScriptedNoReturn());\n",
           L"Sub Show(value)\n"
           L"  If IsEmpty(value) Then\n"
           L"    Application.LogMessage \"got none\"\n"
           L"  Else\n"
           L"    Application.LogMessage \"got \" & value\n"
           L"  End If\n"
           L"End Sub\n"
           L"Show Application.ScriptedEcho()\n"
           L"Show Application.ScriptedEcho(\"a\", 5, False)\n"
           L"Show Application.ScriptedEcho(Null, 7)\n"
           L"Show Application.ScriptedEcho(, , False)\n"
           L"Show Application.ExecuteCommand(\"ScriptedEcho\", Array(\"b\"))\n"
           L"Show Application.ExecuteCommand(\"ScriptedEcho\")\n"
           L"Show Application.scriptedecho(\"any case\")\n"
           L"Show Application.ScriptedNoReturn()\n"));
  // The defaults are an empty text, 2 and true. For the call with null and 7, the null takes the
  // text's default, 7 replaces the count and the flag keeps its default, which gives
  // "text=;count=7;flag=true".
  EXPECT_EQ(Lines(L"got "), (std::vector<std::wstring>{
                                L"got text=;count=2;flag=true",
                                L"got text=a;count=5;flag=false",
                                L"got text=;count=7;flag=true",
                                L"got text=;count=2;flag=false",
                                L"got text=b;count=2;flag=true",
                                L"got text=;count=2;flag=true",
                                L"got text=any case;count=2;flag=true",
                                L"got none",
                            }));
  // The value "none" alone could also come from a call that did nothing; the command's own message
  // shows that it ran.
  EXPECT_TRUE(Logged(L"fx_scripted: ScriptedNoReturn ran", siInfoMsg));
}

TEST_P(ScriptEngineTest, LogMessageAndPrintWriteToTheHostLog) {
  MustRun(
      Code(L"Application.LogMessage('plain')\n"
           L"Application.LogMessage('warned', 4)\n"
           L"Application.LogMessage(42)\n"
           L"print('printed', 1)\n",
           L"Application.LogMessage('plain');\n"
           L"Application.LogMessage('warned', 4);\n"
           L"Application.LogMessage(42);\n"
           L"print('printed', 1);\n",
           L"Application.LogMessage \"plain\"\n"
           L"Application.LogMessage \"warned\", 4\n"
           L"Application.LogMessage 42\n"
           L"print \"printed\", 1\n"));
  const std::vector<xsisim::LogEntry>& log = xsisim::LogEntries();
  // The whole log is compared, so an extra message would be noticed; the exact size also keeps the
  // indexes in the loop within the list.
  ASSERT_EQ(log.size(), 4u);
  // LogMessage without a severity is an info message, and 4 makes it a warning. Numbers are turned
  // into text, and print joins its arguments with a space and logs them as one info message.
  const xsisim::LogEntry expected[] = {{L"plain", siInfoMsg},
                                       {L"warned", siWarningMsg},
                                       {L"42", siInfoMsg},
                                       {L"printed 1", siInfoMsg}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].text, expected[i].text) << i;
    EXPECT_EQ(log[i].severity, expected[i].severity) << i;
  }
}

TEST_P(ScriptEngineTest, TextOutsideAsciiCrossesBothWays) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // "Grüße" and U+1F600, which JScript holds as a surrogate pair.
  MustRun(
      Code(L"t = 'Gr\\u00fc\\u00dfe \\U0001F600'\n"
           L"Application.LogMessage(t)\n"
           L"Application.LogMessage('%d %s' % (len(t), Application.ScriptedEcho(t) == "
           L"'text=' + t + ';count=2;flag=true'))\n",
           L"var t = 'Gr\\u00fc\\u00dfe \\uD83D\\uDE00';\n"
           L"Application.LogMessage(t);\n"
           L"Application.LogMessage(t.length + ' ' + (Application.ScriptedEcho(t) === "
           L"'text=' + t + ';count=2;flag=true'));\n",
           // In the code itself: Wine's VBScript has no ChrW.
           L"t = \"Gr\u00fc\u00dfe \U0001F600\"\n"
           L"Application.LogMessage t\n"
           L"Application.LogMessage Len(t) & \" \" & (Application.ScriptedEcho(t) = "
           L"\"text=\" & t & \";count=2;flag=true\")\n"));
  const std::vector<std::wstring> info = Messages(siInfoMsg);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], L"Gr\u00fc\u00dfe \U0001F600");
  // The length shows what each language counts. There are six characters up to and including the
  // space; the last one is a single character to Python, giving 7, and two UTF-16 units to the
  // others, giving 8. The second word says that the text came back from a command unchanged.
  EXPECT_EQ(info[1], Pick(L"7 True", L"8 true", L"8 True"));
}

TEST_P(ScriptEngineTest, PluginObjectsShowWhatThePluginRegistered) {
  MustRun(Code(
      L"p = Application.LoadPlugin(@sample)\n"
      L"Application.LogMessage('|'.join([p.Name, p.Filename, p.Author, p.Email, p.URL,\n"
      L"    str(p.Major), str(p.Minor), p.Language, str(p.Origin), p.Help, p.Type,\n"
      L"    ','.join(p.Categories)]))\n"
      L"for item in p.Items:\n"
      L"    Application.LogMessage('item ' + '|'.join([item.Name, item.Type,\n"
      L"        ','.join(item.Categories), item.Help]))\n"
      L"Application.LogMessage('listed ' + ','.join(x.Name for x in Application.Plugins))\n"
      L"Application.LogMessage('missing ' + str(Application.LoadPlugin(@sample + '.nope')))\n",
      L"var p = Application.LoadPlugin(@sample);\n"
      L"Application.LogMessage([p.Name, p.Filename, p.Author, p.Email, p.URL,\n"
      L"    p.Major, p.Minor, p.Language, p.Origin, p.Help, p.Type,\n"
      L"    p.Categories.join(',')].join('|'));\n"
      L"p.Items.forEach(function (item) {\n"
      L"  Application.LogMessage('item ' + [item.Name, item.Type,\n"
      L"      item.Categories.join(','), item.Help].join('|'));\n"
      L"});\n"
      L"Application.LogMessage('listed ' + Application.Plugins.map(function (x) { return x.Name; "
      L"}).join(','));\n"
      L"Application.LogMessage('missing ' + Application.LoadPlugin(@sample + '.nope'));\n",
      // Wine's VBScript has no Join.
      L"Function Joined(items, separator)\n"
      L"  Dim text, first, x\n"
      L"  first = True\n"
      L"  For Each x In items\n"
      L"    If Not first Then text = text & separator\n"
      L"    text = text & x\n"
      L"    first = False\n"
      L"  Next\n"
      L"  Joined = text\n"
      L"End Function\n"
      L"Set p = Application.LoadPlugin(@sample)\n"
      L"Application.LogMessage Joined(Array(p.Name, p.Filename, p.Author, p.Email, p.URL, _\n"
      L"    p.Major, p.Minor, p.Language, p.Origin, p.Help, p.Type, _\n"
      L"    Joined(p.Categories, \",\")), \"|\")\n"
      L"For Each item In p.Items\n"
      L"  Application.LogMessage \"item \" & Joined(Array(item.Name, item.Type, _\n"
      L"      Joined(item.Categories, \",\"), item.Help), \"|\")\n"
      L"Next\n"
      L"names = Array()\n"
      L"For Each x In Application.Plugins\n"
      L"  ReDim Preserve names(UBound(names) + 1)\n"
      L"  names(UBound(names)) = x.Name\n"
      L"Next\n"
      L"Application.LogMessage \"listed \" & Joined(names, \",\")\n"
      L"Application.LogMessage \"missing \" & (Application.LoadPlugin(@sample & \".nope\") Is "
      L"Nothing)\n",
      // Collections through Active Scripting: Enumerator, Count and Item.
      L"var p = Application.LoadPlugin(@sample);\n"
      L"Application.LogMessage([p.Name, p.Filename, p.Author, p.Email, p.URL,\n"
      L"    p.Major, p.Minor, p.Language, p.Origin, p.Help, p.Type,\n"
      L"    p.Categories.join(',')].join('|'));\n"
      L"for (var e = new Enumerator(p.Items); !e.atEnd(); e.moveNext()) {\n"
      L"  var item = e.item();\n"
      L"  Application.LogMessage('item ' + [item.Name, item.Type,\n"
      L"      item.Categories.join(','), item.Help].join('|'));\n"
      L"}\n"
      L"var names = [];\n"
      L"for (var i = 0; i < Application.Plugins.Count; i++) "
      L"names.push(Application.Plugins.Item(i).Name);\n"
      L"Application.LogMessage('listed ' + names.join(','));\n"
      L"Application.LogMessage('missing ' + Application.LoadPlugin(@sample + '.nope'));\n"));
  // The plug-in reports its file as the host resolved it, which may differ in spelling from the
  // fixture's path, so the expectation is resolved in the same way.
  const std::wstring file = CUtils::ResolvePath(fixtures::kSample).GetWideString();
  // The first line holds the plug-in's fields in the order the snippet joins them, the categories
  // last, followed by a line for each item in the order of registration. The last line is a load
  // of a file that does not exist: the script gets its language's null and no exception.
  EXPECT_EQ(
      Messages(siInfoMsg),
      (std::vector<std::wstring>{
          L"TovarinSample|" + file +
              L"|Ilse Varga|ilse.varga@example.com|https://example.com/tovarin-sample|2|3|CPP|"
              L"7|A sample plug-in: a greeting command and a greeting property.|Plugin|"
              L"Samples,Greetings",
          L"item SampleGreet|Command|Samples,Commands|Returns a greeting for in_name and how "
          L"many times it has greeted.",
          L"item SampleProp|Property|Samples,Properties|Keeps a greeting text and whether to "
          L"shout it.",
          L"listed TovarinSample",
          Pick(L"missing None", L"missing null", L"missing True"),
      }));
  // Since the failed load does not raise, the log is where its reason is found.
  EXPECT_TRUE(Logged(L"the file does not exist", siErrorMsg));
}

TEST_P(ScriptEngineTest, KeptObjectsReadAsGoneAfterAnUnloadOrAReset) {
  // The same code is run after each event, so that a change in what it logs comes from the object
  // kept and not from the reading. It catches the error itself, so MustRun can be used even when
  // the object is gone.
  const std::wstring readKept = Code(
      L"try:\n"
      L"    Application.LogMessage('name ' + kept.Name)\n"
      L"except RuntimeError as e:\n"
      L"    Application.LogMessage('gone: %s' % e)\n",
      L"try { Application.LogMessage('name ' + kept.Name); }\n"
      L"catch (e) { Application.LogMessage('gone: ' + e.message); }\n",
      L"On Error Resume Next\n"
      L"name = kept.Name\n"
      L"If Err.Number = 0 Then\n"
      L"  Application.LogMessage \"name \" & name\n"
      L"Else\n"
      L"  Application.LogMessage \"gone: \" & Err.Description\n"
      L"End If\n");
  const std::wstring gone =
      L"gone: This object no longer exists in the host (its plug-in was unloaded, or the scene "
      L"or the host was reset).";

  MustRun(Code(L"kept = Application.LoadPlugin(@counter)",
               L"var kept = Application.LoadPlugin(@counter);",
               L"Set kept = Application.LoadPlugin(@counter)"));
  MustRun(readKept);
  // The file name is read from the object before the unload takes effect, so the object is used
  // once more while it still exists.
  MustRun(Code(L"Application.LogMessage('unloaded %s' % Application.UnloadPlugin(kept.Filename))",
               L"Application.LogMessage('unloaded ' + Application.UnloadPlugin(kept.Filename));",
               L"Application.LogMessage \"unloaded \" & Application.UnloadPlugin(kept.Filename)"));
  MustRun(readKept);
  // One "name" line shows that the object could be read across two runs while its plug-in was
  // loaded; the second reading went to "gone".
  EXPECT_EQ(Lines(L"name "), std::vector<std::wstring>{L"name FxCounter"});
  EXPECT_EQ(Lines(L"unloaded "),
            std::vector<std::wstring>{Pick(L"unloaded True", L"unloaded true", L"unloaded True")});
  EXPECT_EQ(Lines(L"gone: "), std::vector<std::wstring>{gone});

  // Past a new scene: a property a script kept is gone with the old scene.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // The variable gets a new kind of object, one that belongs to the scene, because plug-ins and
  // scene objects end at different events.
  MustRun(Code(L"kept = Application.ActiveSceneRoot.AddProperty('SampleProp')",
               L"var kept = Application.ActiveSceneRoot.AddProperty('SampleProp');",
               L"Set kept = Application.ActiveSceneRoot.AddProperty(\"SampleProp\")"));
  xsisim::NewScene();
  MustRun(readKept);
  // Two lines, as the log was not cleared: the first is from the unload above, the second from the
  // new scene.
  EXPECT_EQ(Lines(L"gone: "), (std::vector<std::wstring>{gone, gone}));

  // Past a reset: the scene root a script kept is gone with the old scene.
  // An Active Scripting engine closes on the reset and lets go of it.
  if (ClosesOnReset()) {
    // There is no kept variable left to read in these engines, so the number of live script
    // objects is checked instead.
    xsisim::Reset();
    EXPECT_EQ(xsisim::ScriptObjectsAlive(), 0);
    return;
  }
  // VBScript has returned above, so its snippet can be null. The scene root is used because it
  // exists without a plug-in.
  MustRun(Code(L"kept = Application.ActiveSceneRoot", L"var kept = Application.ActiveSceneRoot;",
               nullptr));
  xsisim::Reset();
  MustRun(readKept);
  // A single line, because the reset emptied the log of the two earlier ones.
  EXPECT_EQ(Lines(L"gone: "), std::vector<std::wstring>{gone});
  // The reset unloads the plug-ins as well; the sample was still loaded before it.
  EXPECT_TRUE(PluginNames().empty());
}

// Every field of a deleted object, not only those all kinds share, says it
// is gone: a field read as missing (AttributeError, undefined) would hide
// why.
TEST_P(ScriptEngineTest, EveryFieldOfADeletedObjectSaysItIsGone) {
  // The snippet that reads each field of a kept object and logs "read F" or
  // "gone F: <why>".
  const auto readAll = [this](const std::wstring& object, const std::vector<std::wstring>& fields) {
    // Builds the list of names once, as 'Name', 'Filename' and so on, in a form that both Python
    // and JScript read, and the VBScript text beside it, one block for each field.
    std::wstring list, vbscript = L"On Error Resume Next\n";
    for (const std::wstring& field : fields) {
      list += (list.empty() ? L"'" : L", '") + field + L"'";
      // VBScript has no reading by a name in a variable: one read a field.
      vbscript +=
          L"Err.Clear\n"
          L"v = " +
          object + L"." + field +
          L"\n"
          L"If Err.Number = 0 Then\n"
          L"  Application.LogMessage \"read " +
          field +
          L"\"\n"
          L"Else\n"
          L"  Application.LogMessage \"gone " +
          field +
          L": \" & Err.Description\n"
          L"End If\n";
    }
    // The texts behind the c_str() pointers are temporaries that live until the end of this
    // statement; Code has built a string of its own by then.
    return Code((L"for f in [" + list +
                 L"]:\n"
                 L"    try:\n"
                 L"        getattr(" +
                 object +
                 L", f)\n"
                 L"        Application.LogMessage('read ' + f)\n"
                 L"    except RuntimeError as e:\n"
                 L"        Application.LogMessage('gone ' + f + ': %s' % e)\n")
                    .c_str(),
                (L"var fs = [" + list +
                 L"];\n"
                 L"for (var i = 0; i < fs.length; i++) {\n"
                 L"  try { var v = " +
                 object +
                 L"[fs[i]]; Application.LogMessage('read ' + fs[i]); }\n"
                 L"  catch (e) { Application.LogMessage('gone ' + fs[i] + ': ' + e.message); }\n"
                 L"}\n")
                    .c_str(),
                vbscript.c_str());
  };
  const std::wstring why =
      L": This object no longer exists in the host (its plug-in was unloaded, or the scene or "
      L"the host was reset).";

  MustRun(
      Code(L"plugin = Application.LoadPlugin(@counter)\n"
           L"Application.UnloadPlugin(plugin.Filename)\n",
           L"var plugin = Application.LoadPlugin(@counter);\n"
           L"Application.UnloadPlugin(plugin.Filename);\n",
           L"Set plugin = Application.LoadPlugin(@counter)\n"
           L"Application.UnloadPlugin plugin.Filename\n"));
  // Fields of different types are read, text, number, collection and list, since each may be
  // fetched in a different way and each has to notice that the plug-in is gone.
  MustRun(readAll(L"plugin", {L"Name", L"Filename", L"Author", L"Major", L"Items", L"Categories"}));
  // An empty list here means that no field could be read. A field that is reported as missing
  // would fail the run in Python and show up as "read" in JScript.
  EXPECT_EQ(Lines(L"read "), std::vector<std::wstring>{});
  EXPECT_EQ(Lines(L"gone "),
            (std::vector<std::wstring>{L"gone Name" + why, L"gone Filename" + why,
                                       L"gone Author" + why, L"gone Major" + why,
                                       L"gone Items" + why, L"gone Categories" + why}));

  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // The parameter is taken from the property while both exist. It is a separate object in the
  // script, so it has to find out by itself that its property has gone.
  MustRun(
      Code(L"prop = Application.ActiveSceneRoot.AddProperty('SampleProp')\n"
           L"param = prop.Parameters(0)\n",
           L"var prop = Application.ActiveSceneRoot.AddProperty('SampleProp');\n"
           L"var param = prop.Parameters(0);\n",
           L"Set prop = Application.ActiveSceneRoot.AddProperty(\"SampleProp\")\n"
           L"Set param = prop.Parameters(0)\n"));
  xsisim::NewScene();
  // Removes the lines about the plug-in, so that the list compared below holds the three fields
  // read after this point.
  xsisim::ClearLog();
  MustRun(readAll(L"prop", {L"Parameters", L"FullName"}));
  MustRun(readAll(L"param", {L"Value"}));
  EXPECT_EQ(Lines(L"read "), std::vector<std::wstring>{});
  EXPECT_EQ(Lines(L"gone "),
            (std::vector<std::wstring>{L"gone Parameters" + why, L"gone FullName" + why,
                                       L"gone Value" + why}));
}

TEST_P(ScriptEngineTest, TheSceneRootListsAndAddsProperties) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // Adds a property with a name, one without and one of an unknown type, then lists what the scene
  // root has. The last of them must give the script a null and not end the run.
  MustRun(Code(
      L"root = Application.ActiveSceneRoot\n"
      L"prop = root.AddProperty('SampleProp', False, 'Greeter')\n"
      L"unnamed = root.AddProperty('SampleProp')\n"
      L"unknown = root.AddProperty('NoSuchProp')\n"
      L"Application.LogMessage(' '.join([root.Name, prop.Name, prop.Type, unnamed.Name,\n"
      L"    str(unknown), ','.join(p.Name + ':' + p.Type for p in root.Properties)]))\n",
      L"var root = Application.ActiveSceneRoot;\n"
      L"var prop = root.AddProperty('SampleProp', false, 'Greeter');\n"
      L"var unnamed = root.AddProperty('SampleProp');\n"
      L"var unknown = root.AddProperty('NoSuchProp');\n"
      L"Application.LogMessage([root.Name, prop.Name, prop.Type, unnamed.Name, String(unknown),\n"
      L"    root.Properties.map(function (p) { return p.Name + ':' + p.Type; }).join(',')].join(' "
      L"'));\n",
      L"Set root = Application.ActiveSceneRoot\n"
      L"Set prop = root.AddProperty(\"SampleProp\", False, \"Greeter\")\n"
      L"Set unnamed = root.AddProperty(\"SampleProp\")\n"
      L"Set unknown = root.AddProperty(\"NoSuchProp\")\n"
      L"listed = \"\"\n"
      L"For Each p In root.Properties\n"
      L"  If listed <> \"\" Then listed = listed & \",\"\n"
      L"  listed = listed & p.Name & \":\" & p.Type\n"
      L"Next\n"
      L"Application.LogMessage root.Name & \" \" & prop.Name & \" \" & prop.Type & \" \" & _\n"
      L"    unnamed.Name & \" \" & (unknown Is Nothing) & \" \" & listed\n",
      L"var root = Application.ActiveSceneRoot;\n"
      L"var prop = root.AddProperty('SampleProp', false, 'Greeter');\n"
      L"var unnamed = root.AddProperty('SampleProp');\n"
      L"var unknown = root.AddProperty('NoSuchProp');\n"
      L"var listed = [];\n"
      L"for (var e = new Enumerator(root.Properties); !e.atEnd(); e.moveNext())\n"
      L"  listed.push(e.item().Name + ':' + e.item().Type);\n"
      L"Application.LogMessage([root.Name, prop.Name, prop.Type, unnamed.Name, String(unknown),\n"
      L"    listed.join(',')].join(' '));\n"));
  // The unnamed property takes its type as its name, so it appears as "SampleProp:SampleProp" in
  // the list, after "Greeter:SampleProp", in the order they were added.
  EXPECT_EQ(Messages(siInfoMsg),
            std::vector<std::wstring>{std::wstring(L"Scene_Root Greeter SampleProp SampleProp ") +
                                      Pick(L"None", L"null", L"True") +
                                      L" Greeter:SampleProp,SampleProp:SampleProp"});
  // Asked of the host directly and not through the script: two were added, and the unknown type
  // left nothing behind.
  EXPECT_EQ(Application().GetActiveSceneRoot().GetProperties().GetCount(), 2);
  EXPECT_TRUE(Logged(L"Cannot add a property of type \"NoSuchProp\"", siErrorMsg));
}

// ---- The scripting model ----

// What a snippet logs, with the sample loaded and its properties "Greeter"
// and "Other" on the scene root; a row without code for a language does not
// apply to it.
struct ModelCase {
  // A snippet in each language and what it logs. Null has two meanings: a null snippet leaves the
  // row out for that language, and a null log means that Python's text is expected. A row without
  // Python code must therefore give the other languages a log of their own.
  const char* name;
  const wchar_t *python, *jscript;
  const wchar_t *pythonLog, *jscriptLog;  // the info messages joined by "|"; null: as Python's
  bool inspects;                          // the snippet opens Greeter's page
  const wchar_t* vbscript = nullptr;
  const wchar_t* vbscriptLog = nullptr;  // null: as Python's
  // The case reads a collection as the language's own list, which the
  // embedded engines' collections are and Active Scripting's are not.
  bool asList = false;
};
// The snippets are complete runs and do not build on each other, so rows can be added or moved
// freely. What a JScript snippet defines stays in Duktape's heap, so a variable that hides a
// command has to be deleted by the snippet itself.
const ModelCase kModelCases[] = {
    {"a plug-in by name", L"Application.LogMessage(Application.Plugins('TovarinSample').Name)",
     L"Application.LogMessage(Application.Plugins('TovarinSample').Name);", L"TovarinSample",
     nullptr, false, L"Application.LogMessage Application.Plugins(\"TovarinSample\").Name",
     nullptr},
    {"a plug-in by position", L"Application.LogMessage(Application.Plugins(0).Name)",
     L"Application.LogMessage(Application.Plugins(0).Name);", L"TovarinSample", nullptr, false,
     L"Application.LogMessage Application.Plugins(0).Name", nullptr},
    {"Count and Item",
     L"c = Application.Plugins\nApplication.LogMessage('%d %s %s' % (c.Count, c.Item(0).Name, "
     L"c.Item('TovarinSample').Name))",
     L"var c = Application.Plugins;\nApplication.LogMessage(c.Count + ' ' + c.Item(0).Name + ' ' + "
     L"c.Item('TovarinSample').Name);",
     L"1 TovarinSample TovarinSample", nullptr, false,
     L"Set c = Application.Plugins\nApplication.LogMessage c.Count & \" \" & c.Item(0).Name & \" "
     L"\" & "
     L"c.Item(\"TovarinSample\").Name",
     nullptr},
    {"a name or position that is not there",
     L"c = Application.Plugins\nApplication.LogMessage('%s %s %s' % (c('Nope'), c(1), c(-1)))",
     L"var c = Application.Plugins;\nApplication.LogMessage(c('Nope') + ' ' + c(1) + ' ' + c(-1));",
     L"None None None", L"null null null", false,
     // Wine's VBScript crashes in TypeName(Nothing): the row asks Is Nothing.
     L"Set c = Application.Plugins\na = c(\"Nope\") Is Nothing\nb = c(1) Is Nothing\n"
     L"Application.LogMessage a & \" \" & b & \" \" & (c(-1) Is Nothing)",
     L"True True True"},
    {"a key that is neither",
     L"try:\n    Application.Plugins(1.5)\nexcept TypeError as e:\n    "
     L"Application.LogMessage(str(e))",
     L"try { Application.Plugins(1.5); } catch (e) { Application.LogMessage(e.message); }",
     L"A collection's element is found by its name or its position.", nullptr, false,
     L"On Error Resume Next\nSet p = Application.Plugins(1.5)\nApplication.LogMessage "
     L"Err.Description",
     nullptr},
    {"iteration",
     L"for p in Application.ActiveSceneRoot.Properties:\n    Application.LogMessage(p.Name)",
     L"var c = Application.ActiveSceneRoot.Properties;\n"
     L"for (var i = 0; i < c.Count; i++) Application.LogMessage(c(i).Name);",
     L"Greeter|Other", nullptr, false,
     L"For Each p In Application.ActiveSceneRoot.Properties\n  Application.LogMessage p.Name\nNext",
     nullptr},
    {"len and [] as before",
     L"c = Application.Plugins('TovarinSample').Items\nApplication.LogMessage('%d %s %s' % "
     L"(len(c), c[1].Name, [x.Name for x in c] == ['SampleGreet', 'SampleProp']))",
     L"var c = Application.Plugins('TovarinSample').Items;\nApplication.LogMessage(c.length + ' ' "
     L"+ c[1].Name + ' ' + c.map(function (x) { return x.Name; }).join(','));",
     L"2 SampleProp True", L"2 SampleProp SampleGreet,SampleProp", false, nullptr, nullptr, true},
    {"a collection passed to a command",
     L"Application.LogMessage(Application.SampleGreet(Application.Plugins))",
     L"Application.LogMessage(Application.SampleGreet(Application.Plugins));",
     L"Hello, Application.TovarinSample! (call 1)", nullptr, false,
     L"Application.LogMessage Application.SampleGreet(Application.Plugins)", nullptr},
    {"a plug-in's items",
     L"i = Application.Plugins(0).Items\nApplication.LogMessage('%d %s %s' % "
     L"(i.Count, i('SampleProp').Type, i.Item(0).Name))",
     L"var i = Application.Plugins(0).Items;\nApplication.LogMessage(i.Count + ' ' + "
     L"i('SampleProp').Type + ' ' + i.Item(0).Name);",
     L"2 Property SampleGreet", nullptr, false,
     L"Set i = Application.Plugins(0).Items\nApplication.LogMessage i.Count & \" \" & "
     L"i(\"SampleProp\").Type & \" \" & i.Item(0).Name",
     nullptr},
    {"the scene root's properties",
     L"p = Application.ActiveSceneRoot.Properties\nApplication.LogMessage('%d %s %s' % (p.Count, "
     L"p('Other').FullName, p.Item(0).Type))",
     L"var p = Application.ActiveSceneRoot.Properties;\nApplication.LogMessage(p.Count + ' ' + "
     L"p('Other').FullName + ' ' + p.Item(0).Type);",
     L"2 Scene_Root.Other SampleProp", nullptr, false,
     L"Set p = Application.ActiveSceneRoot.Properties\nApplication.LogMessage p.Count & \" \" & "
     L"p(\"Other\").FullName & \" \" & p.Item(0).Type",
     nullptr},
    {"a property's parameters",
     L"p = Application.ActiveSceneRoot.Properties('Greeter').Parameters\n"
     L"Application.LogMessage('%d %s %s %s %s' % (p.Count, p('greeting').Value, p(1).Name, "
     L"p.Item('shout').Value, p('greeting').FullName))",
     L"var p = Application.ActiveSceneRoot.Properties('Greeter').Parameters;\n"
     L"Application.LogMessage([p.Count, p('greeting').Value, p(1).Name, p.Item('shout').Value, "
     L"p('greeting').FullName].join(' '));",
     L"2 Hello shout False Scene_Root.Greeter.greeting",
     L"2 Hello shout false Scene_Root.Greeter.greeting", false,
     L"Set p = Application.ActiveSceneRoot.Properties(\"Greeter\").Parameters\n"
     L"Application.LogMessage p.Count & \" \" & p(\"greeting\").Value & \" \" & p(1).Name & \" \" "
     L"& "
     L"p.Item(\"shout\").Value & \" \" & p(\"greeting\").FullName",
     nullptr},
    // Stored as the parameter's type: the text "42" and true.
    {"a parameter's value written",
     L"p = Application.ActiveSceneRoot.Properties('Greeter')\n"
     L"p.Parameters('greeting').Value = 42\np.Parameters('shout').Value = 1\n"
     L"Application.LogMessage(repr(p.Parameters('greeting').Value) + ' ' + "
     L"repr(p.Parameters('shout').Value))",
     L"var p = Application.ActiveSceneRoot.Properties('Greeter');\n"
     L"p.Parameters('greeting').Value = 42;\np.Parameters('shout').Value = 1;\n"
     L"Application.LogMessage(typeof p.Parameters('greeting').Value + ' ' + "
     L"p.Parameters('greeting').Value + ' ' + p.Parameters('shout').Value);",
     L"'42' True", L"string 42 true", false,
     L"Set p = Application.ActiveSceneRoot.Properties(\"Greeter\")\n"
     L"p.Parameters(\"greeting\").Value = 42\np.Parameters(\"shout\").Value = 1\n"
     L"Application.LogMessage TypeName(p.Parameters(\"greeting\").Value) & \" \" & "
     L"p.Parameters(\"greeting\").Value & \" \" & p.Parameters(\"shout\").Value",
     L"String 42 True"},
    {"a host command on Application",
     L"Application.InspectObj(Application.ActiveSceneRoot.Properties('Greeter'))\n"
     L"Application.LogMessage('inspected')",
     L"Application.InspectObj(Application.ActiveSceneRoot.Properties('Greeter'));\n"
     L"Application.LogMessage('inspected');",
     L"inspected", nullptr, true,
     L"Application.InspectObj Application.ActiveSceneRoot.Properties(\"Greeter\")\n"
     L"Application.LogMessage \"inspected\"",
     nullptr},
    {"commands as global functions", nullptr,
     L"LogMessage(SampleGreet('global'));\nInspectObj(Application.ActiveSceneRoot.Properties(0));",
     nullptr, L"Hello, global! (call 1)", true,
     L"LogMessage SampleGreet(\"global\")\nInspectObj Application.ActiveSceneRoot.Properties(0)",
     L"Hello, global! (call 1)"},
    {"a command loaded by the same run, as a global", nullptr,
     L"Application.LoadPlugin(@counter);\nLogMessage('bump ' + CounterBump());", nullptr,
     L"fx_counter: load|bump 1", false,
     L"Application.LoadPlugin @counter\nLogMessage \"bump \" & CounterBump()",
     L"fx_counter: load|bump 1"},
    {"a script's global of a command's name wins", nullptr,
     L"var SampleGreet = function () { return 'mine'; };\nLogMessage(SampleGreet('x'));\n"
     L"delete SampleGreet;  // the heap outlives the test",
     nullptr, L"mine", false,
     L"Function SampleGreet(x)\n  SampleGreet = \"mine\"\nEnd Function\nLogMessage "
     L"SampleGreet(\"x\")",
     L"mine"},
};

TEST_P(ScriptEngineTest, TheScriptingModelOfferedToScripts) {
  for (const ModelCase& row : kModelCases) {
    const wchar_t* code = Pick(row.python, row.jscript, row.vbscript);
    // Besides rows without code, this leaves out those that treat a collection as a list when the
    // engine is an Active Scripting one. Such rows have a null VBScript snippet as well, so the
    // second test matters for JScript.
    if (!code || (row.asList && ClosesOnReset())) continue;
    // The expected texts count on a new start: "(call 1)" needs a newly loaded sample, and "1
    // TovarinSample TovarinSample" needs it to be the one plug-in loaded.
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid()) << row.name;
    // The order of the two calls fixes the positions that the rows use: Greeter is element 0 of
    // the scene root's properties and Other is element 1.
    const CustomProperty greeter = testsupport::AddProperty(L"SampleProp", L"Greeter");
    testsupport::AddProperty(L"SampleProp", L"Other");
    xsisim::ClearLog();
    // The snippet for the language is already chosen, so the paths alone are filled in; Code would
    // choose a second time.
    MustRun(Paths(code));
    std::wstring logged;
    // Joining the messages lets one string stand for several, as in "Greeter|Other" for the row
    // that logs each property's name.
    for (const std::wstring& m : Messages(siInfoMsg)) logged += (logged.empty() ? L"" : L"|") + m;
    const wchar_t* expected = Pick(row.pythonLog, row.jscriptLog, row.vbscriptLog);
    if (!expected) expected = row.pythonLog;
    // The log was cleared after the plug-in was loaded, so the messages are those of the snippet,
    // including what a plug-in loaded by the snippet logs.
    EXPECT_EQ(logged, expected) << row.name;
    EXPECT_TRUE(Messages(siErrorMsg).empty()) << row.name;
    // Checked for each row, so a snippet that opens a page without being meant to is noticed as
    // well as one that fails to open it.
    EXPECT_EQ(xsisim::Page::Find(greeter.GetRef()).IsOpen(), row.inspects) << row.name;
  }
}

// A command's global function lasts as long as the command, and a script's
// own global of that name outlives both. VBScript cannot name a function
// without calling it: its rows call the command. Active Scripting's JScript
// reads a command as an object it can call.
TEST_P(ScriptEngineTest, CommandGlobalsFollowTheLoadedCommands) {
  if (IsPython()) GTEST_SKIP() << "Python calls commands on Application only, not as globals.";
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  const wchar_t* const called = ClosesOnReset() ? L"object" : L"function";
  // The rows are the steps of one sequence and depend on their order: there is no reset between
  // them, and each step starts with the plug-ins and globals that the one before left.
  struct Row {
    const char* name;
    const wchar_t *jscript, *vbscript;
    // Null means that the step logs nothing and only prepares the next one.
    const wchar_t* logged;  // @called: what the language's typeof says of a command
  } rows[] = {
      {"loaded", L"LogMessage(typeof SampleGreet);", L"LogMessage TypeName(SampleGreet(\"v\"))",
       L"@called"},
      {"unloaded", L"Application.UnloadPlugin(@sample);\nLogMessage(typeof SampleGreet);",
       L"Application.UnloadPlugin @sample\nOn Error Resume Next\nx = SampleGreet(\"v\")\n"
       L"If Err.Number <> 0 Then LogMessage \"undefined\"",
       L"undefined"},
      {"loaded again", L"Application.LoadPlugin(@sample);\nLogMessage(typeof SampleGreet);",
       L"Application.LoadPlugin @sample\nLogMessage TypeName(SampleGreet(\"w\"))", L"@called"},
      {"the script's own", L"var InspectObj = 7;", L"Dim InspectObj\nInspectObj = 7", nullptr},
      {"kept past runs and unloads",
       L"Application.UnloadPlugin(@sample);\nLogMessage(String(InspectObj));",
       L"Application.UnloadPlugin @sample\nLogMessage InspectObj", L"7"},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    // Python was skipped above, so its snippet is null. Both JScripts run the same text; what
    // typeof says of a command is the part that differs.
    MustRun(Code(nullptr, row.jscript, row.vbscript));
    std::wstring logged = row.logged ? row.logged : L"";
    // VBScript has called the command and asks for the type of its result, which is a String;
    // JScript names the type of the command itself.
    if (logged == L"@called") logged = IsVBScript() ? L"String" : called;
    // The empty prefix takes in all info messages, so a step that should log nothing is checked
    // too.
    EXPECT_EQ(Lines(L""),
              row.logged ? std::vector<std::wstring>{logged} : std::vector<std::wstring>{})
        << row.name;
  }
  MustRun(Code(nullptr, L"delete InspectObj;", L""));  // Duktape's heap outlives the test
}

// ---- What only Active Scripting has ----

// The Windows build's engines: the COM objects' collections, arrays and
// lifetime.
std::vector<Engine> ActiveScriptingEngines() {
  // JScript is listed with the Active Scripting kind in each build, unlike in Engines(). Where the
  // build has no Active Scripting, the inherited SetUp sees the kind and skips with the reason
  // about the Windows build.
  return {
      {"JScript", L"JScript", ActiveScripting(), Kind::kActiveJScript},
      {"VBScript", L"VBScript", HaveVBScript(), Kind::kVBScript},
  };
}

// Takes over the setup, the choice of snippets and the helpers. The tests of the base fixture are
// not run again: GoogleTest ties them to that suite's name, and this one has its own
// instantiation.
class ActiveScriptingTest : public ScriptEngineTest {
 protected:
  // A snippet with check(ok, what), which fails the run with what.
  std::wstring Checked(const wchar_t* jscript, const wchar_t* vbscript) const {
    return Code(nullptr, nullptr,
                (std::wstring(L"Sub Check(ok, what)\n"
                              L"  If Not ok Then Err.Raise vbObjectError + 1, \"check\", "
                              L"\"check failed: \" & what\n"
                              L"End Sub\n") +
                 vbscript)
                    .c_str(),
                (std::wstring(L"function check(ok, what) {\n"
                              L"  if (!ok) throw new Error('check failed: ' + what);\n"
                              L"}\n") +
                 jscript)
                    .c_str());
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, ActiveScriptingTest,
                         ::testing::ValuesIn(ActiveScriptingEngines()),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(ActiveScriptingTest, TheModelsListsAreCollectionsWithCountItemAndEnumeration) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // Loaded after the sample, so it has position 1 in the snippets and the sample has position 0.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kCounter).IsValid());
  // A collection is read in four ways: by Count, by Item with a position or a name, by calling the
  // collection itself, and by enumeration. With two plug-ins loaded, position 2 is the first one
  // past the end, and it gives a null object, as an unknown name does.
  MustRun(Checked(
      L"var plugins = Application.Plugins;\n"
      L"check(plugins.Count === 2, 'Count ' + plugins.Count);\n"
      L"check(plugins.Item(0).Name === 'TovarinSample', 'Item(0)');\n"
      L"check(plugins(1).Name === 'FxCounter', 'the default member');\n"
      L"check(plugins.Item('FxCounter').Name === 'FxCounter', 'Item by name');\n"
      L"check(plugins.Item('fxcounter') === null, 'a name is its own letter case');\n"
      L"check(plugins.Item(2) === null, 'past the end');\n"
      L"check(plugins.Item('NoSuchPlugin') === null, 'an unknown name');\n"
      L"var names = [];\n"
      L"for (var e = new Enumerator(plugins); !e.atEnd(); e.moveNext()) "
      L"names.push(e.item().Name);\n"
      L"check(names.join(',') === 'TovarinSample,FxCounter', names.join(','));\n"
      L"check(plugins.Item(0).Items.Count === 2, 'the sample has two items');\n"
      L"check(Application.ActiveSceneRoot.Properties.Count === 0, 'an empty collection');\n",
      L"Set plugins = Application.Plugins\n"
      L"Check plugins.Count = 2, \"Count\"\n"
      L"Check plugins.Item(0).Name = \"TovarinSample\", \"Item(0)\"\n"
      L"Check plugins(1).Name = \"FxCounter\", \"the default member\"\n"
      L"Check plugins.Item(\"FxCounter\").Name = \"FxCounter\", \"Item by name\"\n"
      L"Check plugins.Item(\"fxcounter\") Is Nothing, \"a name is its own letter case\"\n"
      L"Check plugins.Item(2) Is Nothing, \"past the end\"\n"
      L"Check plugins.Item(\"NoSuchPlugin\") Is Nothing, \"an unknown name\"\n"
      L"names = \"\"\n"
      L"For Each p In plugins\n"
      L"  names = names & p.Name & \";\"\n"
      L"Next\n"
      L"Check names = \"TovarinSample;FxCounter;\", names\n"
      L"Check Application.Plugins(0).Items.Count = 2, \"the sample has two items\"\n"
      L"Check Application.ActiveSceneRoot.Properties.Count = 0, \"an empty collection\"\n"));
}

TEST_P(ActiveScriptingTest, ArraysArriveAsValueArraysAndResultsAreTheLanguagesOwnValues) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // This plug-in's echo command shows what an array argument has become: the nested array of "a"
  // and of "b" and "c" arrives in its text argument as "a,b,c".
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // Tovarin's four arguments in an array, the code it runs in the language
  // it names; and arrays nested in arrays, to a command's text argument.
  MustRun(Checked(
      L"var name = Application.ExecuteCommand('Tovarin', [@counter,\n"
      L"    \"Application.LogMessage('ran: ' + Application.CounterBump());\", 'JScript', true]);\n"
      L"check(name === 'FxCounter', name);\n"
      L"var echo = Application.ScriptedEcho(['a', ['b', 'c']], 3);\n"
      L"check(echo === 'text=a,b,c;count=3;flag=true', echo);\n"
      L"var sample = Application.LoadPlugin(@sample);\n"
      L"check(sample.Categories instanceof Array, 'the categories are an array');\n"
      L"check(sample.Categories.length === 2 && sample.Categories[1] === 'Greetings',\n"
      L"      sample.Categories.join(','));\n"
      L"check(typeof sample.Major === 'number' && sample.Major === 2, typeof sample.Major);\n"
      L"check(typeof sample.Name === 'string', typeof sample.Name);\n"
      L"check(Application.UnloadPlugin(sample.Filename) === true, 'unloaded');\n"
      L"check(Application.ScriptedNoReturn() === undefined, 'no return value');\n",
      L"name = Application.ExecuteCommand(\"Tovarin\", Array(@counter, _\n"
      L"    \"Application.LogMessage \"\"ran: \"\" & Application.CounterBump()\", \"VBScript\", "
      L"True))\n"
      L"Check name = \"FxCounter\", name\n"
      L"echo = Application.ScriptedEcho(Array(\"a\", Array(\"b\", \"c\")), 3)\n"
      L"Check echo = \"text=a,b,c;count=3;flag=true\", echo\n"
      L"Set sample = Application.LoadPlugin(@sample)\n"
      L"categories = sample.Categories\n"
      L"Check IsArray(categories), \"the categories are an array\"\n"
      L"Check UBound(categories) = 1, \"two categories\"\n"
      L"Check categories(1) = \"Greetings\", categories(1)\n"
      L"Check TypeName(sample.Major) = \"Long\" And sample.Major = 2, TypeName(sample.Major)\n"
      L"Check TypeName(sample.Name) = \"String\", TypeName(sample.Name)\n"
      L"Check Application.UnloadPlugin(sample.Filename) = True, \"unloaded\"\n"
      L"Check IsEmpty(Application.ScriptedNoReturn()), \"no return value\"\n"));
  // The code handed over inside the array ran once, against a newly loaded counter.
  EXPECT_EQ(Lines(L"ran: "), std::vector<std::wstring>{L"ran: 1"});
  // The fourth element of the array asked for the unload, so its truth value has arrived as such.
  EXPECT_FALSE(testsupport::PluginLoaded(L"FxCounter"));
}

// Every object the engine was given goes when it closes: a reset closes it.
TEST_P(ActiveScriptingTest, NoObjectOutlivesItsEngine) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // The count has to start from zero, or the zero expected after the reset would not show that
  // this test's objects were let go.
  EXPECT_EQ(xsisim::ScriptObjectsAlive(), 0);
  // Objects of every kind kept in the script's variables, an enumerator
  // walked to its end and one left half-way, and failures on the way.
  const std::wstring keep = Code(
      nullptr,
      L"var app = Application, plugins = Application.Plugins;\n"
      L"var sample = plugins.Item(0), items = sample.Items, root = Application.ActiveSceneRoot;\n"
      L"var prop = root.AddProperty('SampleProp'), listed = root.Properties;\n"
      L"var page = sim.page(prop), categories = sample.Categories;\n"
      L"var SampleGreet = listed;  // a command's name, given a value of the script's\n"
      L"for (var done = new Enumerator(items); !done.atEnd(); done.moveNext()) {}\n"
      L"var halfway = new Enumerator(items);\n"
      L"try { Application.SampleGreet(''); } catch (e) {}\n"
      L"try { Application.SampleGreet(function () {}); } catch (e) {}\n",
      L"Set app = Application\n"
      L"Set plugins = Application.Plugins\n"
      L"Set sample = plugins.Item(0)\n"
      L"Set items = sample.Items\n"
      L"Set root = Application.ActiveSceneRoot\n"
      L"Set prop = root.AddProperty(\"SampleProp\")\n"
      L"Set listed = root.Properties\n"
      L"Set page = sim.page(prop)\n"
      L"categories = sample.Categories\n"
      L"For Each item In items\n"
      L"Next\n"
      L"On Error Resume Next\n"
      L"Application.SampleGreet \"\"\n"
      L"Application.SampleGreet Application\n");
  // The run succeeds although commands fail in it, because the snippets catch those errors. An
  // error may hold on to the objects involved in it, so these failures belong to what has to be
  // released.
  MustRun(keep);
  // Shows that the script's variables really do hold objects after the run has ended; without
  // this, the zero below could come from a script that kept nothing.
  EXPECT_GT(xsisim::ScriptObjectsAlive(), 0);
  // A script that fails part-way keeps nothing either.
  Run(Code(nullptr, L"var more = Application.Plugins;\nfunction (",
           L"Set more = Application.Plugins\nIf Then"));
  Run(Code(nullptr, L"var more = Application.Plugins;\nthrow new Error('x');",
           L"Set more = Application.Plugins\nErr.Raise 5"));
  // Closing the engine has to release what three runs left: the variables of the good one and
  // whatever the two failed ones had taken before they stopped.
  xsisim::Reset();
  EXPECT_EQ(xsisim::ScriptObjectsAlive(), 0);

  // The next script gets a new engine, which closes in turn.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // The same snippet again, in a new engine. Objects that were released one time too few or too
  // many in the first round would show in the second count.
  MustRun(keep);
  EXPECT_GT(xsisim::ScriptObjectsAlive(), 0);
  xsisim::Reset();
  EXPECT_EQ(xsisim::ScriptObjectsAlive(), 0);
}

TEST_P(ActiveScriptingTest, APageDrivenFromScript) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::ClearLog();
  // Works a page from opening to closing as a user would: set the fields, run, read the grids,
  // unload. The number of redraws is read after the fields are set, so that the difference of 1
  // belongs to the pressing of the button alone.
  MustRun(Checked(
      L"Application.Tovarin('');  // opens Tovarin's page on the scene root\n"
      L"var prop = Application.ActiveSceneRoot.Properties.Item(0);\n"
      L"var page = sim.page(prop);\n"
      L"check(page.value('filepath') === '', page.value('filepath'));\n"
      L"check(!page.button_enabled('unload'), 'unload starts disabled');\n"
      L"page.set('filepath', @sample);\n"
      L"page.set('code', \"Application.LogMessage('run: ' + Application.SampleGreet('page'));\");\n"
      L"page.set('language', 'JScript');\n"
      L"page.set('unload', false);\n"
      L"page.set('show_details', true);\n"
      L"check(!page.shown('details'), 'no details until a run fills them');\n"
      L"var drawn = page.redraws;\n"
      L"check(page.press('run') === 0, 'run');\n"
      L"check(page.redraws === drawn + 1, drawn + ' ' + page.redraws);\n"
      L"var details = page.grid('details');\n"
      L"check(details[0].join() === 'TovarinSample', details[0].join());\n"
      L"// numbers come as numbers: the versions and the origin\n"
      L"check(details[2][0] === 2 && details[3][0] === 3 && details[5][0] === 7, "
      L"details.join('|'));\n"
      L"check(page.shown('details'), 'the details are shown');\n"
      L"var items = page.grid('items');\n"
      L"check(items[0][0] === 'SampleGreet' && items[1][0] === 'SampleProp', items.join('|'));\n"
      L"check(page.button_enabled('unload'), 'unload is enabled');\n"
      L"check(page.render().indexOf('TovarinSample') >= 0, 'the page shows the sample');\n"
      L"check(Application.Plugins.Count === 2, 'the sample stays loaded');\n"
      L"check(page.press('unload') === 0, 'unload');\n"
      L"check(Application.Plugins.Count === 1, 'the sample is unloaded');\n"
      L"page.close();\n",
      L"Application.Tovarin \"\"\n"
      L"Set prop = Application.ActiveSceneRoot.Properties.Item(0)\n"
      L"Set page = sim.page(prop)\n"
      L"Check page.value(\"filepath\") = \"\", page.value(\"filepath\")\n"
      L"Check Not page.button_enabled(\"unload\"), \"unload starts disabled\"\n"
      L"page.set \"filepath\", @sample\n"
      L"page.set \"code\", \"Application.LogMessage \"\"run: \"\" & "
      L"Application.SampleGreet(\"\"page\"\")\"\n"
      L"page.set \"language\", \"VBScript\"\n"
      L"page.set \"unload\", False\n"
      L"page.set \"show_details\", True\n"
      L"Check Not page.shown(\"details\"), \"no details until a run fills them\"\n"
      L"drawn = page.redraws\n"
      L"Check page.press(\"run\") = 0, \"run\"\n"
      L"Check page.redraws = drawn + 1, drawn & \" \" & page.redraws\n"
      L"details = page.grid(\"details\")\n"
      L"Check details(0)(0) = \"TovarinSample\", details(0)(0)\n"
      L"Check TypeName(details(2)(0)) = \"Long\" And details(3)(0) = 3 And details(5)(0) = 7, "
      L"\"the versions and the origin as numbers\"\n"
      L"Check page.shown(\"details\"), \"the details are shown\"\n"
      L"items = page.grid(\"items\")\n"
      L"Check items(0)(0) = \"SampleGreet\" And items(1)(0) = \"SampleProp\", \"the items\"\n"
      L"Check page.button_enabled(\"unload\"), \"unload is enabled\"\n"
      L"Check InStr(page.render(), \"TovarinSample\") > 0, \"the page shows the sample\"\n"
      L"Check Application.Plugins.Count = 2, \"the sample stays loaded\"\n"
      L"Check page.press(\"unload\") = 0, \"unload\"\n"
      L"Check Application.Plugins.Count = 1, \"the sample is unloaded\"\n"
      L"page.close\n"));
  // The code typed into the page ran within the script that pressed the button, and greeted once
  // from a newly loaded sample.
  EXPECT_TRUE(Logged(L"run: Hello, page! (call 1)", siInfoMsg));
}

// ---- Installed languages ----

class ScriptLanguagesTest : public testsupport::HostTest {};

TEST_F(ScriptLanguagesTest, IsScriptingLanguageInstalledTellsTheTruth) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*setup)();
    // What the host should answer for each language after the setup. PerlScript has no engine in
    // the build, so its answer follows from the setup alone.
    bool python, jscript, vbscript, perlscript;
  };
  static const Case cases[] = {
      {"as built", [] {}, HavePython(), HaveJScript(), HaveVBScript(), false},
      {"pretending VBScript", [] { xsisim::PretendInstalled(L"VBScript", true); }, HavePython(),
       HaveJScript(), true, false},
      {"exactly JScript and PerlScript",
       [] {
         // The list given replaces the host's own answer and does not add to it: Python is
         // expected to be absent here even in a build that has its engine.
         xsisim::SetInstalledLanguages({L"JScript", L"PerlScript"});
       },
       false, true, false, true},
      {"none", [] { xsisim::SetInstalledLanguages({}); }, false, false, false, false},
  };
  for (const Case& row : cases) {
    // Comes before the setup and not after, so that the languages pretended or set by the row
    // before are forgotten first.
    xsisim::Reset();
    row.setup();
    EXPECT_EQ(CUtils::IsScriptingLanguageInstalled(L"Python"), row.python) << row.name;
    EXPECT_EQ(CUtils::IsScriptingLanguageInstalled(L"JScript"), row.jscript) << row.name;
    EXPECT_EQ(CUtils::IsScriptingLanguageInstalled(L"VBScript"), row.vbscript) << row.name;
    EXPECT_EQ(CUtils::IsScriptingLanguageInstalled(L"PerlScript"), row.perlscript) << row.name;
  }
}

TEST_F(ScriptLanguagesTest, APretendLanguagesCodeGoesToTheRecorder) {
  // The language counts as installed from here on, but its code is recorded and not run, so the
  // test needs no VBScript engine.
  xsisim::PretendInstalled(L"VBScript", true);
  CScriptErrorDescriptor result = Application().ExecuteScriptCode(L"MsgBox 1", L"VBScript");
  EXPECT_TRUE(result.GetStatus().Succeeded());
  // Must hold before the first element is read below.
  ASSERT_EQ(xsisim::RecordedRuns().size(), 1u);
  EXPECT_EQ(xsisim::RecordedRuns()[0].language, L"VBScript");
  EXPECT_EQ(xsisim::RecordedRuns()[0].code, L"MsgBox 1");

  result = Application().ExecuteScriptCode(L"print 1", L"PerlScript");
  // PerlScript was neither built nor pretended, so the request fails and the log names the
  // language.
  EXPECT_FALSE(result.GetStatus().Succeeded());
  EXPECT_TRUE(Logged(L"Script language \"PerlScript\" is not installed.", siErrorMsg));
  // Still one: a refused piece of code is not recorded, so the recorder holds what would really
  // have been run.
  EXPECT_EQ(xsisim::RecordedRuns().size(), 1u);
}

TEST_F(ScriptLanguagesTest, NamesMatchWhateverTheirCaseAndARefusalListsWhatIsThere) {
  // Set in an order that is not alphabetical, so that the sorted list in the refusal can be told
  // from a list in the order given.
  xsisim::SetInstalledLanguages({L"VBScript", L"PerlScript"});
  xsisim::PretendInstalled(L"VBScript", true);  // recorded, whatever engine the build has
  struct Row {
    const wchar_t* asked;
    bool runs;
  } rows[] = {{L"vbscript", true}, {L"VBSCRIPT", true}, {L"perlScript", true}, {L"Python", false}};
  for (const Row& row : rows) {
    xsisim::ClearLog();
    EXPECT_EQ(CUtils::IsScriptingLanguageInstalled(row.asked), row.runs) << xsisim::Utf8(row.asked);
    // The question whether a language is installed and the attempt to run it must agree for each
    // spelling, including the one that is refused.
    EXPECT_EQ(Application().ExecuteScriptCode(L"x", row.asked).GetStatus().Succeeded(), row.runs)
        << xsisim::Utf8(row.asked);
  }
  // The last row leaves this message. It lists PerlScript before VBScript although they were set
  // the other way round.
  EXPECT_TRUE(
      Logged(L"Script language \"Python\" is not installed. Installed: PerlScript, "
             L"VBScript.",
             siErrorMsg));
  // The run goes to the language by its own name.
  ASSERT_FALSE(xsisim::RecordedRuns().empty());
  // The first run was asked for as "vbscript" and is recorded as "VBScript", the spelling under
  // which the language was set.
  EXPECT_EQ(xsisim::RecordedRuns()[0].language, L"VBScript");
}

// ---- Python's sim module ----

class PythonSimModuleTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Python is the one engine these tests use, so they are skipped as a whole without it, before
    // any snippet is run.
    if (!HavePython()) GTEST_SKIP() << "This build has no Python engine.";
  }
  // Runs a script that works the host's controls for scripts through the
  // sim module; its asserts fail the test with their message.
  void RunSim(std::wstring code) {
    // The code is a copy that belongs to this function, so the paths can be put into it directly.
    // The tokens @sample and @counter are known here; others would reach Python as they stand.
    code = Replace(code, L"@sample", Quoted(fixtures::kSample));
    code = Replace(code, L"@counter", Quoted(fixtures::kCounter));
    CScriptErrorDescriptor result = Application().ExecuteScriptCode(code.c_str(), L"Python");
    EXPECT_TRUE(result.GetStatus().Succeeded())
        << xsisim::Utf8(result.GetDescription().GetWideString());
  }
};

TEST_F(PythonSimModuleTest, SetInstalledLanguagesIsFollowedAtOnce) {
  // The script takes its own language off the list while it is running. It still has to end well,
  // which RunSim checks; the change applies to the questions and runs that come after.
  RunSim(L"import sim\nsim.set_installed_languages(['JScript', 'VBScript'])\n");
  EXPECT_FALSE(CUtils::IsScriptingLanguageInstalled(L"Python"));
  EXPECT_TRUE(CUtils::IsScriptingLanguageInstalled(L"JScript"));
  EXPECT_TRUE(CUtils::IsScriptingLanguageInstalled(L"VBScript"));
  EXPECT_FALSE(CUtils::IsScriptingLanguageInstalled(L"PerlScript"));
  // Python itself is now refused, like any language not installed.
  EXPECT_FALSE(Application().ExecuteScriptCode(L"x = 1", L"Python").GetStatus().Succeeded());
  EXPECT_TRUE(Logged(L"Script language \"Python\" is not installed.", siErrorMsg));
}

TEST_F(PythonSimModuleTest, LogHoldsEveryMessageSinceTheLastClear) {
  // Logged by the host before the script starts, so that its absence from the script's list shows
  // the clear at work on messages from elsewhere.
  Application().LogMessage(L"before the clear");
  // Each entry is a pair of text and severity. The three expected ones come from the script, from
  // the plug-in as it loads and from the host, in that order, with the severities 4, 8 and 16.
  RunSim(
      L"import sim\n"
      L"sim.clear_log()\n"
      L"Application.LogMessage('from the script', 4)\n"
      L"p = Application.LoadPlugin(@counter)\n"
      L"expected = [('from the script', 4), ('fx_counter: load', 8),\n"
      L"            ('Loaded plug-in FxCounter from ' + p.Filename + '.', 16)]\n"
      L"assert sim.log() == expected, sim.log()\n"
      L"sim.clear_log()\n"
      L"assert sim.log() == [], sim.log()\n");
  // The script cleared the log as its last act but one, and the host's own view is empty too: both
  // read the same log.
  EXPECT_TRUE(xsisim::LogEntries().empty());
}

TEST_F(PythonSimModuleTest, PreferencesAndNewScene) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // In the try block, the "assert False" raises an AssertionError, which the handler for
  // RuntimeError does not catch. The script therefore fails if the old property can still be read,
  // and passes if reading it raises.
  RunSim(
      L"import sim\n"
      L"sim.set_preference('scripting.language', 'Python ActiveX Scripting Engine')\n"
      L"sim.set_preference('test.number', 3)\n"
      L"root = Application.ActiveSceneRoot\n"
      L"prop = root.AddProperty('SampleProp')\n"
      L"sim.new_scene()\n"
      L"assert Application.ActiveSceneRoot.Properties == [], 'the new scene is empty'\n"
      L"try:\n"
      L"    prop.Name\n"
      L"    assert False, 'the old property is gone'\n"
      L"except RuntimeError:\n"
      L"    pass\n");
  CValue value;
  // Stops the test if the preference is missing, since the value would then say nothing.
  ASSERT_TRUE(xsisim::GetPreference(L"scripting.language", value));
  EXPECT_EQ(value, CValue(L"Python ActiveX Scripting Engine"));
  ASSERT_TRUE(xsisim::GetPreference(L"test.number", value));
  // The number set by the script is still a number when the host reads it, and not the text "3".
  EXPECT_EQ(value, CValue(3));
  EXPECT_EQ(Application().GetActiveSceneRoot().GetProperties().GetCount(), 0);
}

TEST_F(PythonSimModuleTest, APageDrivenFromTheSimModule) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::ClearLog();
  // Python's comparison takes 2.0 and True as equal to whole numbers, so the snippet also asks for
  // the type of the versions and the origin. The list of plug-ins is checked before and after the
  // unload, which shows that the button acted on the sample and left Tovarin alone.
  RunSim(
      L"import sim\n"
      L"Application.Tovarin('')  # opens Tovarin's page on the scene root\n"
      L"prop = Application.ActiveSceneRoot.Properties[0]\n"
      L"page = sim.page(prop)\n"
      L"assert page.value('filepath') == '', page.value('filepath')\n"
      L"assert not page.button_enabled('unload')\n"
      L"page.set('filepath', @sample)\n"
      L"page.set('code', \"Application.LogMessage('run: ' + Application.SampleGreet('page'))\")\n"
      L"page.set('language', 'Python')\n"
      L"page.set('unload', False)\n"
      L"page.set('show_details', True)\n"
      L"assert not page.shown('details')  # until a run fills it\n"
      L"drawn = page.redraws\n"
      L"assert page.press('run') == 0\n"
      L"assert page.redraws == drawn + 1, (drawn, page.redraws)\n"
      L"details = page.grid('details')\n"
      L"assert details[0] == ['TovarinSample'], details\n"
      L"# numbers come as numbers: the versions and the origin\n"
      L"assert [details[2], details[3], details[5]] == [[2], [3], [7]], details\n"
      L"assert all(type(row[0]) is int for row in [details[2], details[3], details[5]]), details\n"
      L"assert page.shown('details')\n"
      L"items = page.grid('items')\n"
      L"assert [row[0] for row in items] == ['SampleGreet', 'SampleProp'], items\n"
      L"assert page.button_enabled('unload')\n"
      L"assert 'TovarinSample' in page.render()\n"
      L"assert [p.Name for p in Application.Plugins] == ['Tovarin', 'TovarinSample']\n"
      L"assert page.press('unload') == 0\n"
      L"assert [p.Name for p in Application.Plugins] == ['Tovarin']\n"
      L"page.close()\n");
  EXPECT_TRUE(Logged(L"run: Hello, page! (call 1)", siInfoMsg));
}

TEST_F(PythonSimModuleTest, APageNeedsACustomPropertyAndAnOpenPage) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  // A page object can be made for a property whose page is not open, but using it then raises an
  // error that names the property. The helper fails() returns the message of the expected error
  // and raises when there was none, so each use of it also requires a message that is not empty.
  RunSim(
      L"import sim\n"
      L"def fails(call, error):\n"
      L"    try:\n"
      L"        call()\n"
      L"    except error as e:\n"
      L"        return str(e)\n"
      L"    raise AssertionError('no error')\n"
      L"assert fails(lambda: sim.page(Application.ActiveSceneRoot), TypeError)\n"
      L"prop = Application.ActiveSceneRoot.AddProperty('SampleProp', False, 'Greeter')\n"
      L"page = sim.page(prop)\n"
      L"message = fails(lambda: page.render(), RuntimeError)\n"
      L"assert message == 'The page of Scene_Root.Greeter is not open: call open() first.', "
      L"message\n"
      L"assert page.open()\n"
      L"assert page.value('greeting') == 'Hello'\n"
      L"assert page.set('greeting', 'Hi') == 0\n"
      L"assert page.value('greeting') == 'Hi'\n"
      L"assert page.set('no_such_parameter', 1) != 0\n"
      L"sim.new_scene()\n"
      L"assert fails(lambda: page.render(), RuntimeError)\n");
}

}  // namespace

// A JScript array's length is whatever its Proxy says: the host takes whole
// lengths up to its bound and refuses the rest with a script error, never
// converting Infinity or NaN nor looping for 2^53 elements.
TEST(DuktapeArrays, AnArrayLengthThePlugInCannotTakeIsAScriptError) {
  if (!testsupport::HaveJScript() || testsupport::ActiveScripting())
    GTEST_SKIP()
        << "The length check is Duktape's; this build runs JScript elsewhere or not at all.";
  // This test stands outside the fixtures, so it puts the host into its starting state itself,
  // here and again at the end.
  xsisim::Reset();
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kScripted).IsValid());
  // The lengths are JScript expressions put into the snippet as text, so Infinity and NaN are the
  // language's own values. The refused ones cover what is not a number to count with, what is far
  // too large, a negative and a fraction; 4194305 is one more than the largest length allowed.
  struct Row {
    const wchar_t* length;
    bool passes;
  } rows[] = {{L"Infinity", false},         {L"NaN", false}, {L"1e20", false},
              {L"9007199254740992", false}, {L"-1", false},  {L"2.5", false},
              {L"4194305", false},          {L"3", true}};
  for (const Row& row : rows) {
    xsisim::ClearLog();
    // The proxy answers a request for "length" with the row's value and passes any other on to the
    // real array of three elements. With a length of 3 the command sees 1, 2 and 3; with any
    // other, the length no longer fits the elements that are there.
    const std::wstring code =
        std::wstring(
            L"var p = new Proxy([1, 2, 3], {get: function (t, k) { return k === 'length' ? ") +
        row.length + L" : t[k]; }});\nApplication.ScriptedEcho(p, 1, true);";
    // A length taken at its word would show here as a very long run or as memory running out,
    // instead of a quick error.
    const CScriptErrorDescriptor result = Application().ExecuteScriptCode(code.c_str(), L"JScript");
    EXPECT_EQ(result.GetStatus().Succeeded(), row.passes) << xsisim::Utf8(row.length);
    if (!row.passes) {
      const std::string message = xsisim::Utf8(result.GetDescription().GetWideString());
      // The message states the allowed range, so a refusal for some other reason, such as a
      // missing command, does not pass for this one.
      EXPECT_NE(message.find("a length is a whole number from 0 to 4194304"), std::string::npos)
          << message;
    }
  }
  xsisim::Reset();
}
