// xsisim check and xsisim diff as a CI job runs them: each cause of an
// unclean reload is named by the fixture that shows it, the clean sample
// passes, the JSON and JUnit forms hold the same findings, and diff sorts
// two builds' changes into breaking and compatible. Each run has a deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsisim/control.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

const wchar_t kXsisim[] = L"" XSISIM_EXE;

// Run to its end; the output with LF line ends.
testsupport::Finished RunXsisim(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins"};
  command.insert(command.end(), args.begin(), args.end());
  testsupport::Finished run = testsupport::RunToEnd(command);
  for (size_t at; (at = run.output.find('\r')) != std::string::npos;) run.output.erase(at, 1);
  return run;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#if defined(_WIN32)
const char kHandles[] = "open handles: +";
#else
const char kHandles[] = "open file descriptors: +";
#endif

struct Unclean {
  const char* name;
  std::vector<std::wstring> args;    // after "check"
  std::vector<std::wstring> before;  // xsisim's options, before "check"
  std::vector<std::string> said;     // in the report, each
  bool posixOnly;
  // The headings of every finding the report lists, in its order: the
  // whole set, so that a finding more (or one lost) fails the row.
  std::vector<std::string> findings;
};

// The headings of the report's findings ("thread left running", ...): the
// lines under its "does not reload cleanly" line indented by two, each up to
// its first ": ", a growth's with its measure ("grows per cycle: heap in use").
std::vector<std::string> FindingHeadings(const std::string& output) {
  std::vector<std::string> out;
  const size_t report = output.find("does not reload cleanly: ");
  if (report == std::string::npos) return out;
  std::istringstream lines(output.substr(output.find('\n', report) + 1));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= 2 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    size_t end = line.find(": ");
    if (line.compare(2, end - 2, "grows per cycle") == 0) end = line.find(": ", end + 2);
    out.push_back(line.substr(2, end - 2));
  }
  return out;
}

#if defined(_WIN32)
const char kHandlesGrow[] = "grows per cycle: open handles";
#else
const char kHandlesGrow[] = "grows per cycle: open file descriptors";
#endif
const char kResidentGrows[] = "grows per cycle: resident memory";

// Two cycles' threads left running. Under Windows each one's stack and
// handle show in the working set and the handles: that growth comes with
// them, and the row takes it.
const std::vector<std::string> kThreadLeftFindings = {"thread left running", "thread left running"};
#if defined(_WIN32)
constexpr bool kThreadsShowAsGrowth = true;
#else
constexpr bool kThreadsShowAsGrowth = false;
#endif
// Under a sanitizer resident memory moves by itself (its shadow memory and
// the quarantine of freed blocks), by about the tolerance in two cycles: a
// row that expects no growth of it takes that one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentIsNoise = true;
#else
constexpr bool kResidentIsNoise = false;
#endif

std::vector<Unclean> UncleanCases() {
  return {
      {"a unique symbol keeps the library mapped",
       {fixtures::kUnique, L"--cycles", L"3"},
       {},
       {"stays mapped after unload: ", "GNU unique symbols", "UniqueCounter()::count",
        "fix: build with -fno-gnu-unique"},
       true,
       {"stays mapped after unload"}},
      {"the no-delete flag keeps the library mapped",
       {fixtures::kNoDelete, L"--cycles", L"2"},
       {},
       {"stays mapped after unload: ", "linked with the no-delete flag (DF_1_NODELETE)",
        "fix: link without -z nodelete"},
       true,
       {"stays mapped after unload"}},
      {"a thread the command starts outlives the unload",
       {fixtures::kThread, L"Application.ThreadStart()", L"JScript", L"--cycles", L"2"},
       {},
       {"thread left running: thread ", "started in ", "ThreadWorker",
        "still runs after the unload", "fix: stop and join every thread"},
       false,
       kThreadLeftFindings},
      {"memory and a file leaked per load",
       {fixtures::kLeak, L"--cycles", L"5"},
       {},
       {"grows per cycle: heap in use: +1.0 MiB per cycle",
        std::string("grows per cycle: ") + kHandles + "1.0 per cycle",
        "fix: free in XSIUnloadPlugin"},
       false,
       {"grows per cycle: heap in use", kResidentGrows, kHandlesGrow}},
      {"a crash during a cycle",
       {fixtures::kCrash, L"Application.CrashNull()", L"JScript", L"--cycles", L"3"},
       {},
       {"==== plug-in code crashed ====",
        "crashed: plug-in code crashed in cycle 1, while running CrashNull_Execute of plug-in "
        "FxCrash"},
       false,
       {"crashed"}},
      {"a hang during a cycle",
       {fixtures::kCrash, L"Application.HangForever()", L"JScript", L"--cycles", L"2"},
       {L"--timeout", L"1"},
       {"==== plug-in code timed out ====",
        "hung: plug-in code ran past the call timeout in cycle 1, while running "
        "HangForever_Execute of plug-in FxCrash"},
       false,
       {"hung"}},
      {"a thread-local object with a destructor keeps the library mapped",
       {fixtures::kTls, L"Application.TlsRemember()", L"JScript", L"--cycles", L"2"},
       {},
       {"stays mapped after unload: ", "destructors of thread-local objects",
        "(anonymous namespace)::tlsLastText)", "fix: give thread_local objects no destructor"},
       true,
       {"stays mapped after unload"}},
      {"another plug-in that links it keeps the library mapped",
       {fixtures::kBase, L"--cycles", L"2"},
       {L"--plugin", fixtures::kUsesBase},
       {"stays mapped after unload: ", "other loaded modules need it: ", "fx_uses_base",
        "fix: unload those first"},
       false,
       {"stays mapped after unload"}},
      {"registrations that differ between loads",
       {fixtures::kFlaky, L"--cycles", L"3"},
       {},
       {"registrations differ between cycles: cycle 2 registers otherwise than cycle 1: + "
        "Command FlakyEven"},
       false,
       {"registrations differ between cycles"}},
      {"a command that shadows the host's own",
       {fixtures::kShadow, L"--cycles", L"2"},
       {},
       {"name clash: Command InspectObj has the name of the host's own command"},
       false,
       {"name clash"}},
      {"a property type another plug-in holds",
       {fixtures::kPropClash, L"--cycles", L"2"},
       {L"--plugin", fixtures::kProps},
       {"name clash: Property FxProp of PropClash: the type is taken by FxProps"},
       false,
       {"callback missing", "name clash"}},
      {"callbacks exported under other letter cases",
       {fixtures::kMiscased, L"--cycles", L"2"},
       {},
       {"callback missing: the library exports no CaseCmd_Execute"},
       false,
       {"callback missing"}},
      {"a file that is not a plug-in",
       {fixtures::kPlainText, L"--cycles", L"2"},
       {},
       {"load failed: cycle 1: the file did not load (the log above says why)",
        "// ERROR : Cannot load plug-in ", "not a loadable library"},
       false,
       {"load failed"}},
  };
}

TEST(CheckTest, TheSampleReloadsCleanly) {
  const testsupport::Finished run = RunXsisim({L"check", fixtures::kSample});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "reloads cleanly: 10 cycles of load and unload")) << run.output;
}

TEST(CheckTest, EachCauseOfAnUncleanReloadIsNamed) {
  for (const Unclean& c : UncleanCases()) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    if (c.posixOnly) continue;  // no unique symbols in a DLL
#endif
    std::vector<std::wstring> args = c.before;
    args.push_back(L"check");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::Finished run = RunXsisim(args);
    ASSERT_TRUE(run.ended) << run.failure;
    // A finding, even a crash, is status 1: the child took the signal.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "does not reload cleanly: ")) << run.output;
    for (const std::string& part : c.said)
      EXPECT_TRUE(Has(run.output, part)) << part << "\n" << run.output;
    std::vector<std::string> headings = FindingHeadings(run.output);
    const auto take = [&](const std::string& heading) {
      if (std::find(c.findings.begin(), c.findings.end(), heading) == c.findings.end())
        headings.erase(std::remove(headings.begin(), headings.end(), heading), headings.end());
    };
    if (kThreadsShowAsGrowth && c.findings == kThreadLeftFindings) {
      take(kResidentGrows);
      take(kHandlesGrow);
    }
    if (kResidentIsNoise) take(kResidentGrows);
    EXPECT_EQ(headings, c.findings) << run.output;
  }
}

// The JSON document is what xsisim prints on standard output; the log and
// reports come first, on standard error.
nlohmann::json JsonIn(const std::string& output) {
  const size_t at = output.find("{\n");
  if (at == std::string::npos) return nlohmann::json();
  return nlohmann::json::parse(output.substr(at), nullptr, false);
}

TEST(CheckTest, JsonIsOneDocumentWithEveryFinding) {
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kLeak, L"--cycles", L"4", L"--json"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  const nlohmann::json doc = JsonIn(run.output);
  ASSERT_TRUE(doc.is_object()) << run.output;
  EXPECT_EQ(doc.value("plugin", ""), "FxLeak");
  EXPECT_EQ(doc.value("cyclesRun", 0), 4);
  EXPECT_FALSE(doc.value("clean", true));
  ASSERT_TRUE(doc["findings"].is_array());
  bool heap = false;
  for (const nlohmann::json& f : doc["findings"]) {
    EXPECT_EQ(f.value("kind", ""), "growth") << f.dump();
    EXPECT_FALSE(f.value("fix", "").empty()) << f.dump();
    EXPECT_TRUE(f.contains("cycle")) << f.dump();
    heap = heap || Has(f.value("detail", ""), "heap in use: +");
  }
  EXPECT_TRUE(heap) << run.output;
  // The figures behind them, cycle by cycle: the heap a megabyte up each.
  ASSERT_EQ(doc["figures"].size(), 4u) << run.output;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(doc["figures"][i].value("cycle", 0), int(i) + 1);
  EXPECT_GT(doc["figures"][3].value("heap", 0LL) - doc["figures"][1].value("heap", 0LL),
            2 * 1000 * 1000)
      << run.output;

  const testsupport::Finished clean = RunXsisim({L"check", fixtures::kSample, L"--json"});
  ASSERT_TRUE(clean.ended) << clean.failure;
  EXPECT_EQ(clean.status, 0) << clean.output;
  const nlohmann::json none = JsonIn(clean.output);
  EXPECT_TRUE(none.value("clean", false)) << clean.output;
  EXPECT_TRUE(none["findings"].empty()) << clean.output;
}

TEST(CheckTest, JUnitFileHasOneCasePerKindAndFailsTheFound) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tovarin_check_" + testsupport::ProcessTag() + ".xml");
  std::filesystem::remove(file);
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kShadow, L"--cycles", L"2", L"--junit", file.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  in.close();
  std::filesystem::remove(file);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
  EXPECT_TRUE(Has(xml, "<testsuite name=\"xsisim check FxShadow\" tests=\"11\" failures=\"1\""))
      << xml;
  EXPECT_TRUE(Has(xml,
                  "<testcase classname=\"xsisim check FxShadow\" name=\"stays mapped after "
                  "unload\"/>"))
      << xml;
  EXPECT_TRUE(Has(xml,
                  "<failure type=\"name-clash\" message=\"Command InspectObj has the name of "
                  "the host's own command"))
      << xml;
  EXPECT_TRUE(Has(xml, "</testsuites>\n")) << xml;
  // Every tag that opens closes: a reader takes it whole.
  size_t opened = 0, closed = 0;
  for (size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
    if (xml.compare(at, 2, "<?") == 0) continue;
    if (xml.compare(at, 2, "</") == 0)
      ++closed;
    else if (xml[xml.find('>', at) - 1] == '/')
      ++opened, ++closed;
    else
      ++opened;
  }
  EXPECT_EQ(opened, closed) << xml;
}

// A finding's text holds what the plug-in's path holds: XML's own characters
// are escaped in the case's failure, so a CI reader takes the file whole.
TEST(CheckTest, JUnitEscapesXmlsOwnCharacters) {
  const testsupport::ScratchFolder scratch("check_junit");
#if defined(_WIN32)
  const std::string name = "fx_&crash.dll", escaped = "fx_&amp;crash.dll";
#else
  const std::string name = "fx_&<\"crash.so", escaped = "fx_&amp;&lt;&quot;crash.so";
#endif
  const std::filesystem::path copy = scratch / std::filesystem::u8path(name);
  std::filesystem::copy_file(fixtures::kCrash, copy);
  const std::filesystem::path file = scratch / "check.xml";
  const testsupport::Finished run =
      RunXsisim({L"check", copy.wstring(), L"Application.CrashNull()", L"JScript", L"--cycles",
                 L"2", L"--junit", file.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  EXPECT_TRUE(Has(xml,
                  "<testcase classname=\"xsisim check FxCrash\" name=\"crashed\">\n"
                  "      <failure type=\"crash\" message=\"plug-in code crashed in cycle 1, "
                  "while running CrashNull_Execute of plug-in FxCrash ("))
      << xml;
  EXPECT_TRUE(Has(xml, escaped + ")")) << xml;
  EXPECT_FALSE(Has(xml, name)) << xml;
}

#if !defined(_WIN32)
// A process that plug-in code starts in the child host goes with the host:
// its whole process group is killed once the host ends, however it ends.
TEST(CheckTest, AProcessThePlugInStartedEndsWithItsHost) {
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kStubborn,
                 L"Application.LogMessage('spawned ' + Application.StubbornSpawn(), 4);",
                 L"JScript", L"--cycles", L"1"});
  ASSERT_TRUE(run.ended) << run.failure;
  const size_t at = run.output.find("// WARNING : spawned ");
  ASSERT_NE(at, std::string::npos) << run.output;
  const pid_t spawned = std::stoi(run.output.substr(at + 21));
  ASSERT_GT(spawned, 0) << run.output;
  // Gone or a zombie no one reaped yet: not running. Killed here at the end
  // whatever the test found, so that a failure leaves nothing behind.
  struct Ender {
    pid_t pid;
    ~Ender() { kill(pid, SIGKILL); }
  } ender{spawned};
  const auto running = [spawned] {
    std::ifstream stat("/proc/" + std::to_string(spawned) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "process " << spawned << " outlived its host\n" << run.output;
}
#endif

TEST(CheckTest, MistakesAreUsageErrors) {
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    const char* said;
  } cases[] = {
      {"no file", {L"check"}, "FILE is required"},
      {"code without its language",
       {L"check", fixtures::kSample, L"Application.X()"},
       "CODE needs its LANGUAGE"},
      {"no cycles", {L"check", fixtures::kSample, L"--cycles", L"0"}, "--cycles"},
      {"diff with one file", {L"diff", fixtures::kSample}, "NEW is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Finished run = RunXsisim(c.args);
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(Has(run.output, c.said)) << run.output;
  }
}

TEST(CheckTest, CtrlCStopsTheWholeCheck) {
#if defined(_WIN32)
  GTEST_SKIP() << "Ctrl-C is sent to xsisim as a signal, which only Linux has.";
#else
  // The code spins until interrupted; a check would otherwise go on with the
  // next cycle.
  testsupport::Child xsisim({kXsisim, L"--no-installed-plugins", L"check", fixtures::kSample,
                             L"Application.LogMessage('spinning', 4); while (true) {}", L"JScript",
                             L"--cycles", L"100"});
  ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
  ASSERT_TRUE(xsisim.WaitFor("// WARNING : spinning\n")) << xsisim.Failure() << "\n"
                                                         << xsisim.Output();
  xsisim.Send(SIGINT);
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status.has_value()) << xsisim.Failure() << "\n" << xsisim.Output();
  EXPECT_EQ(*status, 130) << xsisim.Output();
  EXPECT_TRUE(Has(xsisim.Output(), "xsisim: Ctrl-C: unloading the plug-ins and quitting"))
      << xsisim.Output();
#endif
}

TEST(DiffTest, ADroppedArgumentAndARetypedParameterBreakCallers) {
  const testsupport::Finished run = RunXsisim({L"diff", fixtures::kShapeV1, fixtures::kShapeV2});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  const size_t breaking = run.output.find("breaking:\n");
  const size_t compatible = run.output.find("compatible:\n");
  ASSERT_NE(breaking, std::string::npos) << run.output;
  ASSERT_NE(compatible, std::string::npos) << run.output;
  const std::string broken = run.output.substr(breaking, compatible - breaking);
  const std::string kept = run.output.substr(compatible);
  EXPECT_TRUE(Has(broken, "  ~ ShapeEcho: argument in_count removed (it was 2nd)\n")) << broken;
  EXPECT_TRUE(Has(broken, "  ~ ShapeProp: parameter size retyped integer -> number\n")) << broken;
  EXPECT_TRUE(Has(kept, "  version 1.0 -> 1.1\n")) << kept;
  EXPECT_TRUE(Has(kept,
                  "  ~ ShapeEcho: argument in_suffix added at the end (3rd), default "
                  "string \"!\"\n"))
      << kept;
  EXPECT_TRUE(Has(kept, "  ~ ShapeEcho: help ")) << kept;
}

TEST(DiffTest, AFileAgainstItselfHasNoChange) {
  const testsupport::Finished run = RunXsisim({L"diff", fixtures::kShapeV1, fixtures::kShapeV1});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "no change in name, version, items, arguments or parameters"))
      << run.output;
}

TEST(DiffTest, AFileThatDoesNotLoadFails) {
  const testsupport::Finished run = RunXsisim({L"diff", fixtures::kPlainText, fixtures::kShapeV1});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "did not load (see the log)")) << run.output;
}

}  // namespace
