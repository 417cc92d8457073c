// xsisim check and xsisim diff as a CI job runs them: each cause of an
// unclean reload is named by the fixture that shows it, the clean sample
// passes, the JSON and JUnit forms hold the same findings, and diff sorts
// two builds' changes into breaking and compatible. Each run has a deadline.
#include "check/check.h"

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

// XSISIM_EXE comes from the build as a narrow literal. The empty wide literal before it makes the
// joined text wide, as a vector of wide arguments needs: L"" "a" is L"a".
const wchar_t kXsisim[] = L"" XSISIM_EXE;

// Run to its end; the output with LF line ends.
testsupport::Finished RunXsisim(const std::vector<std::wstring>& args) {
  // The fixed option stands before the caller's words, so args may begin with options of xsisim
  // itself (--plugin, --timeout) and go on with the subcommand. A test that must run the program
  // without this option has to build its own command, as TheHelpTextsAreTheManuals does.
  std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins"};
  command.insert(command.end(), args.begin(), args.end());
  testsupport::Finished run = testsupport::RunToEnd(command);
  // Erases one CR for each turn and ends when find returns npos. The expected texts below are
  // written with a bare "\n", so a CR left in would fail them on Windows alone.
  for (size_t at; (at = run.output.find('\r')) != std::string::npos;) run.output.erase(at, 1);
  return run;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#if defined(_WIN32)
// The report's wording for this measure, with its sign, so that a row can append the figure:
// kHandles + "1.0 per cycle". kHandlesGrow below holds the same words as a heading and has to
// change with it.
const char kHandles[] = "open handles: +";
#else
const char kHandles[] = "open file descriptors: +";
#endif

// One row of UncleanCases, filled by position: moving a field here means moving it in each row.
// The run's words are before, then "check", then args.
struct Unclean {
  const char* name;
  std::vector<std::wstring> args;    // after "check"
  std::vector<std::wstring> before;  // xsisim's options, before "check"
  // Each part is looked for by itself, anywhere in the output, so the order here is not tested;
  // the order of findings is.
  std::vector<std::string> said;     // in the report, each
  // Read only in the Windows build, where such a row is skipped.
  bool posixOnly;
  // The headings of every finding the report lists, in its order: the
  // whole set, so that a finding more (or one lost) fails the row.
  std::vector<std::string> findings;
};

// The headings of the report's findings ("thread left running", ...): the
// lines under its "does not reload cleanly" line indented by two, each up to
// its first ": ", a growth's with its measure ("grows per cycle: heap in use"),
// up to the drive's summary.
std::vector<std::string> FindingHeadings(const std::string& output) {
  // Stays empty when the output has no such report, so a clean run compares equal to an empty list
  // of findings.
  std::vector<std::string> out;
  const size_t report = output.find("does not reload cleanly: ");
  if (report == std::string::npos) return out;
  std::istringstream lines(output.substr(output.find('\n', report) + 1));
  for (std::string line; std::getline(lines, line);) {
    // Keeps lines with exactly two spaces of indent; deeper ones, such as a finding's fix, belong
    // to the finding above them. The size is tested first because line[2] is read last.
    if (line.size() <= 2 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    // For "  crashed: plug-in code" the separator is at 9, and substr(2, 7) gives "crashed". A
    // line without one leaves end at npos, and the heading is then the whole rest of the line.
    size_t end = line.find(": ");
    // The drive's summary and the seed follow the findings.
    if (line.compare(2, end - 2, "drive") == 0 || line.compare(2, end - 2, "seed") == 0) break;
    // All growth findings share their first words, so the measure has to be part of the heading to
    // tell them apart. In "  grows per cycle: heap in use: +1.0" the first separator is at 17, the
    // search goes on from 19 and finds the second at 30, and substr(2, 28) gives "grows per cycle:
    // heap in use".
    if (line.compare(2, end - 2, "grows per cycle") == 0) end = line.find(": ", end + 2);
    out.push_back(line.substr(2, end - 2));
  }
  return out;
}

#if defined(_WIN32)
// Must equal what FindingHeadings cuts out, so it has neither the closing colon nor the sign that
// kHandles has.
const char kHandlesGrow[] = "grows per cycle: open handles";
#else
const char kHandlesGrow[] = "grows per cycle: open file descriptors";
#endif
// Used in three ways: the leak row expects it, the thread row may have it under Windows, and a
// sanitizer build takes it out of both lists before they are compared.
const char kResidentGrows[] = "grows per cycle: resident memory";

// The threads left running, one finding for every cycle's. Under Windows
// each one's stack and handle show in the working set and the handles: that
// growth comes with them, and the row takes it.
const std::vector<std::string> kThreadLeftFindings = {"thread left running"};
#if defined(_WIN32)
// Lets EachCauseOfAnUncleanReloadIsNamed drop the two growth headings from a run whose row expects
// kThreadLeftFindings and nothing else.
constexpr bool kThreadsShowAsGrowth = true;
#else
constexpr bool kThreadsShowAsGrowth = false;
#endif
// Under a sanitizer resident memory moves by itself (its shadow memory and
// the quarantine of freed blocks): check does not judge it there, and the
// rows leave it out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentIsNoise = true;
#else
constexpr bool kResidentIsNoise = false;
#endif

// The causes, one row each. A new row must list every heading its run reports, in the report's
// order, since the lists are compared whole. No row gives --level, so what the default level finds
// in a fixture belongs in its list too: that is why a row may name a heading beside the one it is
// about.
std::vector<Unclean> UncleanCases() {
  // The options in the third place are xsisim's own and go before "check": --timeout 1 cuts the
  // hang short, and --plugin loads the second plug-in that the dependency and the property clash
  // need.
  return {
      {"a host killed, which writes no report",
       {fixtures::kUnruly, L"Application.KillSelf()", L"JScript", L"--cycles", L"2"},
       {},
       {"the host was killed by SIGKILL", "fix: the host wrote no report"},
       true,
       {"crashed"}},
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
        "still runs after the unload", "fix: stop and join every thread",
        "the same in every cycle (2)"},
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
       {"callback missing: the library exports no CaseCmd_Execute, so the host cannot call it; "
        "it exports Casecmd_Execute, which differs only in letter case",
        "fix: rename Casecmd_Execute to CaseCmd_Execute"},
       false,
       {"host error", "callback missing"}},
      {"a file that is not a plug-in",
       {fixtures::kPlainText, L"--cycles", L"2"},
       {},
       {"load failed: cycle 1: the file did not load (the log above says why)",
        "// ERROR : Cannot load plug-in ", "not a loadable library"},
       false,
       {"load failed"}},
  };
}

// Registrations compared: a host's own loads by the changes its child sends,
// a fresh host's first load (after a crash) by its fingerprint alone.
TEST(CheckTest, RegistrationsAreComparedWithinAndAcrossHosts) {
  using nlohmann::json;
  // The facts of a cycle in which nothing is wrong: it loaded, and its usage is zero in each
  // measure, so no growth shows between cycles. Without a fingerprint it stands for a later load
  // in a host that is already running.
  const auto load = [](int cycle) {
    // nlohmann's json makes an object of a braced list when every element is a pair that begins
    // with a string, and an array otherwise. An entry that is not such a pair would turn the whole
    // value into an array.
    return json{{"cycle", cycle},
                {"loaded", true},
                {"usage", {{"heap", 0}, {"resident", 0}, {"handles", 0}}}};
  };
  // A fingerprint marks the first load in a host: the row with "aa" at cycles 1 and 3 is a run
  // whose host was replaced after cycle 2.
  const auto first = [&](int cycle, const char* fingerprint) {
    json facts = load(cycle);
    facts["shapeFingerprint"] = fingerprint;
    return facts;
  };
  const auto changed = [&](int cycle, int against) {
    json facts = load(cycle);
    // The braces make an array of one string, a list of changes, not a plain string.
    facts["shapeChanges"] = {"+ Command Extra"};
    facts["shapeAgainst"] = against;
    return facts;
  };
  // The last row shows what a fingerprint can and cannot tell. Cycle 1 brings "aa" and cycle 3
  // "bb", so the registrations differ, but no list of changes came with them; the expected text
  // therefore names no item and points to a run of 3 cycles in one host instead.
  struct Case {
    const char* name;
    std::vector<json> cycles;
    std::string finding;  // empty: none
  } cases[] = {
      {"loads alike in one host", {first(1, "aa"), load(2), load(3)}, ""},
      {"a change the host's child saw",
       {first(1, "aa"), load(2), changed(3, 1)},
       "cycle 3 registers otherwise than cycle 1: + Command Extra"},
      {"a fresh host that registers as the first",
       {first(1, "aa"), load(2), first(3, "aa"), load(4)},
       ""},
      {"a fresh host that registers otherwise",
       {first(1, "aa"), load(2), first(3, "bb")},
       "cycle 3 registers otherwise than cycle 1: its items, arguments or parameters differ (the "
       "first load in a fresh host; run it again with --cycles 3 to see how)"},
  };
  for (const Case& c : cases) {
    // Analyze is called directly, with facts made up here, so no plug-in is loaded and no process
    // started. The string stays empty unless a finding of this one kind turns up; other kinds are
    // passed over.
    std::string found;
    for (const cli::Finding& f : cli::Analyze(c.cycles, 0, "", ""))
      if (f.kind == "registrations-differ") found = f.detail;
    EXPECT_EQ(found, c.finding) << c.name;
  }
}

TEST(CheckTest, TheSampleReloadsCleanly) {
  const testsupport::Finished run = RunXsisim({L"check", fixtures::kSample});
  // An ASSERT, as in the tests below: the status of a run that did not end by its deadline means
  // nothing, and run.failure says what happened.
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  // The 10 is check's default, as no --cycles is given here; a change of the default changes this
  // line and the one in PluginsThatBehavePassTheDefaultLevel.
  EXPECT_TRUE(Has(run.output, "reloads cleanly: 10 cycles of load and unload")) << run.output;
}

// Runs each row and tests three things: the exit status, the phrases the report must hold, and the
// exact list of findings. A failed EXPECT goes on to the next row, while a run that does not end
// leaves the test with the rows after it not run.
TEST(CheckTest, EachCauseOfAnUncleanReloadIsNamed) {
  for (const Unclean& c : UncleanCases()) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    if (c.posixOnly) continue;  // no unique symbols in a DLL
#endif
    // For the hang row the words become --timeout 1 check, the fixture, Application.HangForever()
    // JScript --cycles 2; RunXsisim puts the program and its fixed option in front.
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
    // Drops a heading from what was found, unless the row expects it. A row that lists resident
    // growth on purpose thus still has it compared, while growth that only comes along with
    // another cause is let go.
    const auto take = [&](const std::string& heading) {
      if (std::find(c.findings.begin(), c.findings.end(), heading) == c.findings.end())
        headings.erase(std::remove(headings.begin(), headings.end(), heading), headings.end());
    };
    // Tests the row's findings, not its name, so another row that expects just the thread finding
    // gets the same allowance.
    if (kThreadsShowAsGrowth && c.findings == kThreadLeftFindings) {
      take(kResidentGrows);
      take(kHandlesGrow);
    }
    // A copy, because the row is const and the sanitizer case below edits both lists. The leak row
    // then compares only its heap and handle headings.
    std::vector<std::string> expected = c.findings;
    if (kResidentIsNoise)
      for (std::vector<std::string>* list : {&headings, &expected})
        list->erase(std::remove(list->begin(), list->end(), kResidentGrows), list->end());
    // Equality of vectors counts order and repeats: a thread reported once for each of the two
    // cycles, instead of once for both, fails here.
    EXPECT_EQ(headings, expected) << run.output;
  }
}

// The JSON document is what xsisim prints on standard output; the log and
// reports come first, on standard error.
nlohmann::json JsonIn(const std::string& output) {
  // The document is printed with line breaks, so it starts at the first brace that ends its line;
  // what comes before is the log. Without such a brace the result is a null value.
  const size_t at = output.find("{\n");
  if (at == std::string::npos) return nlohmann::json();
  // The last argument turns exceptions off: broken text gives a discarded value. Neither that nor
  // null is an object, so a caller's is_object test catches both, and it belongs before value(),
  // which throws on anything but an object.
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
  // The fallback is the answer that fails: a document without "clean" reads as true here and as
  // false in the clean run below. A missing key so never passes for the expected value.
  EXPECT_FALSE(doc.value("clean", true));
  ASSERT_TRUE(doc["findings"].is_array());
  bool heap = false;
  // The leak fixture may give growth findings only, each with a fix and a cycle. Which measures
  // grew is left open, except that heap in use must be among them.
  for (const nlohmann::json& f : doc["findings"]) {
    EXPECT_EQ(f.value("kind", ""), "growth") << f.dump();
    EXPECT_FALSE(f.value("fix", "").empty()) << f.dump();
    EXPECT_TRUE(f.contains("cycle")) << f.dump();
    heap = heap || Has(f.value("detail", ""), "heap in use: +");
  }
  EXPECT_TRUE(heap) << run.output;
  // The figures behind them, cycle by cycle: the heap a megabyte up each.
  ASSERT_EQ(doc["figures"].size(), 4u) << run.output;
  // Cycles are numbered from 1, so figures[0] is cycle 1. The size is asserted first because the
  // loop and the subtraction index up to 3.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(doc["figures"][i].value("cycle", 0), int(i) + 1);
  // Compares cycles 4 and 2, so that what the first load allocates once plays no part. Two leaks
  // of 1 MiB are 2,097,152 bytes, a little over the 2,000,000 asked for. The fallback 0LL also
  // sets the type read, a 64-bit integer.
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

TEST(CheckTest, JUnitFileHasACasePerKindNotFoundAndOnePerFinding) {
  // The tag of the process keeps test processes that run at the same time from writing the same
  // file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tovarin_check_" + testsupport::ProcessTag() + ".xml");
  // A file left by an earlier run would otherwise satisfy the checks even if this run wrote none.
  // Removing a file that is not there is no error.
  std::filesystem::remove(file);
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kShadow, L"--cycles", L"2", L"--junit", file.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  // Binary, so that the line ends are compared as they were written, on Windows too.
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.is_open()) << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  // Closed before it is removed, since Windows refuses to delete a file that is open in the
  // ordinary way.
  in.close();
  std::filesystem::remove(file);
  // Searching backwards from position 0 can match only at 0: this asks whether the file begins
  // with the declaration and the root element.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
  // A case for each kind not found, one for each finding.
  EXPECT_TRUE(Has(xml, "<testsuite name=\"xsisim check FxShadow\" tests=\"14\" failures=\"1\""))
      << xml;
  // A kind that was not found is an empty case, closed in its own tag. The total above therefore
  // depends on how many kinds check knows: a new kind raises the 14 here and the 14 of the clean
  // sample in JUnitHasACasePerFindingAndASuitePerFile.
  EXPECT_TRUE(Has(xml,
                  "<testcase classname=\"xsisim check FxShadow\" name=\"stays mapped after "
                  "unload\" time=\"0\"/>"))
      << xml;
  EXPECT_TRUE(Has(xml,
                  "<failure type=\"name-clash\" message=\"Command InspectObj has the name of "
                  "the host's own command"))
      << xml;
  EXPECT_TRUE(Has(xml, "</testsuites>\n")) << xml;
  // Every tag that opens closes: a reader takes it whole.
  size_t opened = 0, closed = 0;
  // Counts tags by their first characters: the declaration is passed over, "</" adds to closed,
  // and a tag with "/" just before its ">" adds to both. An empty testcase thus leaves the two
  // numbers level.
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
  // Windows allows neither < nor a double quote in a file name, so only the ampersand can be tried
  // there.
  const std::string name = "fx_&crash.dll", escaped = "fx_&amp;crash.dll";
#else
  const std::string name = "fx_&<\"crash.so", escaped = "fx_&amp;&lt;&quot;crash.so";
#endif
  const std::filesystem::path copy = scratch / std::filesystem::u8path(name);
  // A crash's finding names the library's path, so copying the fixture to this name is what brings
  // the characters into the report.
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
  EXPECT_TRUE(Has(xml, "<testcase classname=\"xsisim check FxCrash\" name=\"crashed\" time=\""))
      << xml;
  EXPECT_TRUE(Has(xml,
                  ">\n      <failure type=\"crash\" message=\"plug-in code crashed in cycle 1, "
                  "while running CrashNull_Execute of plug-in FxCrash ("))
      << xml;
  // The path closes the message in parentheses, so the escaped name is followed directly by ")".
  // The check above matched the same message up to its opening parenthesis.
  EXPECT_TRUE(Has(xml, escaped + ")")) << xml;
  // The raw name must appear nowhere, not just be escaped in one place. It cannot match inside the
  // escaped form, where "amp;" follows the ampersand.
  EXPECT_FALSE(Has(xml, name)) << xml;
}

#if !defined(_WIN32)
// A process that plug-in code starts in the child host goes with the host:
// its whole process group is killed once the host ends, however it ends.
TEST(CheckTest, AProcessThePlugInStartedEndsWithItsHost) {
  // The script logs the id of the process it started, which is how the test learns it. One cycle
  // starts one process, and level 1 keeps the drive from calling the fixture's commands as well.
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kStubborn,
                 L"Application.LogMessage('spawned ' + Application.StubbornSpawn(), 4);",
                 L"JScript", L"--cycles", L"1", L"--level", L"1"});
  ASSERT_TRUE(run.ended) << run.failure;
  const size_t at = run.output.find("// WARNING : spawned ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // 21 is the length of "// WARNING : spawned ", so the text starts at the id's first digit; stoi
  // stops at the first character that is no digit.
  const pid_t spawned = std::stoi(run.output.substr(at + 21));
  // Must hold before Ender is made: kill takes 0 or a negative number as a process group, and 0 is
  // the test's own.
  ASSERT_GT(spawned, 0) << run.output;
  // Gone or a zombie no one reaped yet: not running. Killed here at the end
  // whatever the test found, so that a failure leaves nothing behind.
  struct Ender {
    pid_t pid;
    // Runs on each way out of the test. If the process has gone already, kill merely fails, and
    // its result is not used.
    ~Ender() { kill(pid, SIGKILL); }
  } ender{spawned};
  const auto running = [spawned] {
    // The file's first three words are the id, the name in parentheses and the state: "812 (sleep)
    // S" counts as running, "812 (sleep) Z" does not. When the process is gone the file does not
    // open, the reads fail and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(spawned) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  // A killed process need not be gone at the moment xsisim ends, so the state is polled every 10
  // ms and only a process that lasts to the deadline fails the test.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kDeadline;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "process " << spawned << " outlived its host\n" << run.output;
}
#endif

// A file that cannot be opened reads as an empty string, so callers notice it through a failed
// search or by asserting that the text is not empty.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line of fx_driven's source that holds "FAULT_LINE: <mark>", as
// "fx_driven.cpp:N".
std::string DrivenLine(const std::string& mark) {
  // The number is looked up at run time, so lines may be added to the fixture without touching
  // these tests, as long as the marks stay on the lines that fault. The first line with the mark
  // counts.
  std::ifstream source(xsisim::Utf8(fixtures::kDrivenSource));
  std::string line;
  for (int number = 1; std::getline(source, line); ++number)
    if (line.find("FAULT_LINE: " + mark) != std::string::npos)
      return "fx_driven.cpp:" + std::to_string(number);
  // Records the failure and still returns a text: this function gives back a string, where an
  // ASSERT cannot be used, and the rows that do not need this mark are still tested.
  ADD_FAILURE() << "fx_driven.cpp has no FAULT_LINE: " << mark;
  return "?";
}

// How the system names the fixture's faults.
#if defined(_WIN32)
const char kDivideFault[] = "EXCEPTION_INT_DIVIDE_BY_ZERO";
const char kNullFault[] = "EXCEPTION_ACCESS_VIOLATION";
#else
// An integer division by zero arrives as SIGFPE too, although the name speaks of floating point.
const char kDivideFault[] = "SIGFPE";
const char kNullFault[] = "SIGSEGV";
#endif

// The drive reaches what loading alone never runs, and a crash takes only
// its host: the next action goes on in a fresh one, so one run finds them all.
TEST(CheckDriveTest, FindsEveryFaultThatOnlyACallerReaches) {
  // The seed is fixed because the replay line and the seed line are compared with it below.
  const testsupport::Finished run = RunXsisim({L"check", fixtures::kDriven, L"--seed", L"11"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  // The text a finding begins with, and the source line it must name. The line is empty for the
  // two findings that are no crash, and is then not looked for.
  const struct {
    const char* fault;
    std::string said, line;
  } cases[] = {
      {"an argument's boundary value",
       "crashed: DrivenDivide_Execute (run with in_count at a boundary: in_count=0): plug-in code "
       "crashed: " +
           std::string(kDivideFault),
       DrivenLine("divide")},
      {"a property's second instance",
       "crashed: DrivenProp_Define (add a second instance to the scene): plug-in code crashed: " +
           std::string(kNullFault),
       DrivenLine("second instance")},
      {"a parameter change",
       "crashed: DrivenProp_PPGEvent (set size: size=-1): plug-in code crashed: " +
           std::string(kNullFault),
       DrivenLine("size")},
      {"a button",
       "crashed: DrivenProp_PPGEvent (press boom): plug-in code crashed: " +
           std::string(kNullFault),
       DrivenLine("button")},
      {"a layout item naming no parameter",
       "host error: DrivenProp_DefineLayout (lay out missing): the page's item missing names no "
       "parameter of DrivenProp; in every cycle",
       ""},
      {"an exception",
       "exception escaped: DrivenName_Execute (run with in_name at a boundary: "
       "in_name=\"\"): DrivenName_Execute threw an exception: no name; in every cycle",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const size_t at = run.output.find(c.said);
    ASSERT_NE(at, std::string::npos) << run.output;
    // Cuts from this finding to the seed line that closes the report, so the piece also holds the
    // findings after it. Without a seed line it runs to the end of the output.
    const std::string finding = run.output.substr(at, run.output.find("  seed: ") - at);
    if (!c.line.empty()) {
      // Only the part before the next "replay:" is searched. That keeps the line with its own
      // finding: a later finding that names the same line would not do.
      EXPECT_TRUE(Has(finding.substr(0, finding.find("replay:")), c.line + "\n")) << finding;
    }
    EXPECT_TRUE(Has(finding, "replay: xsisim check ")) << finding;
    EXPECT_TRUE(Has(finding, " --seed 11 --only Driven")) << finding;
  }
  // The same fault at other values of that parameter is the same finding.
  EXPECT_TRUE(Has(run.output, "(also at size=-2147483648")) << run.output;
  EXPECT_TRUE(Has(run.output, "  seed: 11 (level 2; --seed 11 replays it)")) << run.output;
}

// A callback that never returns is a finding of its own, and the rest of
// the drive goes on past it.
TEST(CheckDriveTest, AHangIsFoundAndTheDriveGoesOn) {
  // The two --only options add up: one command that hangs and one that ends. The timeout of 1
  // second is xsisim's own option and so comes before "check".
  const testsupport::Finished run =
      RunXsisim({L"--timeout", L"1", L"check", fixtures::kCrash, L"--only", L"HangForever",
                 L"--only", L"SayUnloading", L"--cycles", L"2", L"--seed", L"1", L"--json"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  const nlohmann::json doc = JsonIn(run.output);
  ASSERT_TRUE(doc.is_object()) << run.output;
  // Exactly one finding, which also says that SayUnloading gave none. Asserted, since element 0 is
  // read next.
  ASSERT_EQ(doc["findings"].size(), 1u) << run.output;
  const nlohmann::json& hang = doc["findings"][0];
  EXPECT_EQ(hang.value("kind", ""), "hang");
  EXPECT_EQ(hang.value("callback", ""), "HangForever_Execute");
  EXPECT_EQ(hang.value("action", ""), "run bare");
  EXPECT_TRUE(Has(hang.value("frame", ""), "fx_crash.cpp:")) << hang.dump();
  // The command for a replay must carry the timeout along, and in its place before "check"; rfind
  // from 0 tests that the text begins so.
  EXPECT_EQ(hang.value("replay", "").rfind("xsisim --timeout 1 check ", 0), 0u) << hang.dump();
  // SayUnloading ran in every cycle of the fresh host.
  EXPECT_EQ(doc["drive"].value("runs", 0), 2) << run.output;
}

// The counterpart of FindsEveryFaultThatOnlyACallerReaches: with the default cycles and level,
// plug-ins that do nothing wrong must give no finding.
TEST(CheckDriveTest, PluginsThatBehavePassTheDefaultLevel) {
  const struct {
    const char* name;
    const wchar_t* file;
  } cases[] = {
      {"Tovarin", fixtures::kTovarin},
      {"the sample", fixtures::kSample},
      {"the template", fixtures::kTemplate},
      {"a plug-in that refuses bad input with an error", fixtures::kRefusing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Finished run = RunXsisim({L"check", c.file});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 0) << run.output;
    // The drive's summary has to follow the verdict on the very next line, so there is no room for
    // a finding between them.
    EXPECT_TRUE(Has(run.output, "reloads cleanly: 10 cycles of load and unload\n  drive: "))
        << run.output;
  }
  // Refusals are counted, not found.
  const testsupport::Finished refusing = RunXsisim({L"check", fixtures::kRefusing, L"--json"});
  ASSERT_TRUE(refusing.ended) << refusing.failure;
  const nlohmann::json doc = JsonIn(refusing.output);
  ASSERT_TRUE(doc.is_object()) << refusing.output;
  EXPECT_TRUE(doc["findings"].empty()) << refusing.output;
  // The refusing plug-in must really have been called with input it refuses, and its button
  // pressed. Otherwise the empty list of findings would say nothing about how a refusal is judged.
  EXPECT_GT(doc["drive"].value("refused", 0), 0) << refusing.output;
  EXPECT_GT(doc["drive"].value("presses", 0), 0) << refusing.output;
}

// What a run drives: the level, --only and --skip; a seed gives the same
// findings again.
TEST(CheckDriveTest, LevelsSelectionAndSeedsDecideWhatRuns) {
  // Runs the driven fixture with the extra options and gives each finding as kind, item and
  // values, for example "crash DrivenDivide in_count=0". It returns a value, so it uses EXPECT and
  // ADD_FAILURE, as an ASSERT can only leave a function that returns nothing.
  const auto findings = [](const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> args = {L"check", fixtures::kDriven, L"--json", L"--cycles", L"2"};
    args.insert(args.end(), extra.begin(), extra.end());
    const testsupport::Finished run = RunXsisim(args);
    EXPECT_TRUE(run.ended) << run.failure;
    const nlohmann::json doc = JsonIn(run.output);
    std::vector<std::string> out;
    if (!doc.is_object()) {
      ADD_FAILURE() << run.output;
      return out;
    }
    for (const nlohmann::json& f : doc["findings"])
      out.push_back(f.value("kind", "") + " " + f.value("item", "") + " " + f.value("values", ""));
    return out;
  };
  EXPECT_TRUE(findings({L"--level", L"1"}).empty()) << "level 1 loads and unloads only";
  // Level 3 runs each command again and again: what a call keeps is growth.
  EXPECT_EQ(findings({L"--level", L"2", L"--only", L"DrivenKeep"}), std::vector<std::string>{});
  // A run of its own rather than the lambda, because the growth for each call stands in the
  // finding's detail, which the lambda does not return.
  const testsupport::Finished repeated =
      RunXsisim({L"check", fixtures::kDriven, L"--json", L"--cycles", L"2", L"--level", L"3",
                 L"--duration", L"0.01", L"--only", L"DrivenKeep"});
  ASSERT_TRUE(repeated.ended) << repeated.failure;
  bool perCall = false;
  // value() hands back a copy, and the loop keeps that copy alive. Indexing with [] would give a
  // reference into JsonIn's temporary result, which is gone before the first step.
  for (const nlohmann::json& f : JsonIn(repeated.output).value("findings", nlohmann::json::array()))
    perCall =
        perCall || (f.value("kind", "") == "growth" &&
                    Has(f.value("detail", ""), "heap in use: +4.0 KiB per call of DrivenKeep"));
  EXPECT_TRUE(perCall) << repeated.output;
  const std::vector<std::string> only = findings({L"--only", L"DrivenDivide"});
  EXPECT_EQ(only, std::vector<std::string>{"crash DrivenDivide in_count=0"});
  // Here --skip is given a kind of item, where --only above was given a name: with the commands
  // left out, what remains must come from the property.
  for (const std::string& f : findings({L"--skip", L"command"}))
    EXPECT_TRUE(Has(f, "DrivenProp")) << f;
  const std::vector<std::string> first = findings({L"--seed", L"42"});
  // The same six faults that FindsEveryFaultThatOnlyACallerReaches lists, here under another seed.
  // The comparison that follows also covers their order.
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(findings({L"--seed", L"42"}), first);

  const testsupport::Finished json =
      RunXsisim({L"check", fixtures::kSample, L"--json", L"--seed", L"42", L"--cycles", L"1"});
  ASSERT_TRUE(json.ended) << json.failure;
  // The unsigned 64-bit fallback sets the type the seed is read as. The level is 2 although none
  // was asked for, as that is the default.
  EXPECT_EQ(JsonIn(json.output).value("seed", 0ULL), 42u) << json.output;
  EXPECT_EQ(JsonIn(json.output).value("level", 0), 2) << json.output;
}

// A one-byte heap overflow crashes nothing; under its sanitizer's runtime,
// preloaded into the child host, it is a finding with its line.
TEST(CheckDriveTest, ASanitizerFindsWhatDoesNotCrash) {
#if defined(_WIN32)
  GTEST_SKIP() << "The sanitizers are Linux-only.";
#else
  // Each row pairs a sanitizer with a plug-in, the source file and mark of its fault, the start of
  // the finding, and the end of the replay command, which must name the sanitizer again.
  const struct {
    const wchar_t* sanitizer;
    const wchar_t* file;
    const char *source, *mark, *said, *replay;
  } found[] = {
      {L"address", fixtures::kOverflow, "fx_overflow.cpp", "overflow",
       "sanitizer report: OverflowByOne_Execute (run bare): AddressSanitizer: "
       "heap-buffer-overflow ",
       "--seed 9 --sanitize address --only OverflowByOne"},
      {L"undefined", fixtures::kUndefined, "fx_undefined.cpp", "signed overflow",
       "sanitizer report: OverflowSum_Execute (run bare): runtime error: signed integer overflow",
       "--seed 9 --sanitize undefined --only OverflowSum"},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.source);
    const testsupport::Finished run = RunXsisim(
        {L"check", c.file, L"--sanitize", c.sanitizer, L"--cycles", L"2", L"--seed", L"9"});
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 1) << run.output;
    // Only the path of the overflow fixture's source is known here. Cutting it after its last
    // slash gives the folder, to which the row's own file name is added, so the sources must lie
    // side by side.
    const std::string folder = xsisim::Utf8(fixtures::kOverflowSource);
    std::ifstream source(folder.substr(0, folder.find_last_of('/') + 1) + c.source);
    std::string line, at = "?";
    // The loop runs to the end of the file, so the last line with the mark counts, where
    // DrivenLine takes the first. With no such line the "?" stays, and the check of the location
    // fails.
    for (int number = 1; std::getline(source, line); ++number)
      if (Has(line, std::string("FAULT_LINE: ") + c.mark))
        at = std::string(c.source) + ":" + std::to_string(number);
    EXPECT_TRUE(Has(run.output, c.said)) << run.output;
    // The location must come right before the fix line, which is indented by four, so it is
    // matched as the end of this finding's details and not just somewhere in the output.
    EXPECT_TRUE(Has(run.output, at + "\n    fix: ")) << at << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.replay)) << run.output;
  }

  // Requests that check turns down with status 2, the status of a usage error, and not with 1,
  // which would claim a finding.
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    const char* said;
  } refused[] = {
#if !defined(__SANITIZE_ADDRESS__)
    // A sanitizer build links every plug-in with the runtime.
    {"a plug-in built without it",
     {L"check", fixtures::kCrash, L"--sanitize", L"address"},
     "was not built with AddressSanitizer"},
#endif
    {"thread",
     {L"check", fixtures::kOverflow, L"--sanitize", L"thread"},
     "ThreadSanitizer cannot be preloaded"},
    {"no such sanitizer",
     {L"check", fixtures::kOverflow, L"--sanitize", L"memory"},
     "--sanitize takes address or undefined"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const testsupport::Finished no = RunXsisim(c.args);
    ASSERT_TRUE(no.ended) << no.failure;
    EXPECT_EQ(no.status, 2) << no.output;
    EXPECT_TRUE(Has(no.output, c.said)) << no.output;
  }
#endif
}

TEST(CheckDriveTest, GrowthTolerancesComeFromTheCommandLine) {
  // The leak fixture grows by 1 MiB (1,048,576 bytes) and one handle for each cycle, as its row in
  // UncleanCases says. The limits given here, 4,000,000 bytes and 2 handles, lie above that, so
  // the plug-in that fails elsewhere passes.
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kLeak, L"--cycles", L"4", L"--heap-tolerance", L"4000000",
                 L"--resident-tolerance", L"100000000", L"--handle-tolerance", L"2"});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
}

// JUnit: every finding a case with its text, its time, its report; every
// file a suite.
TEST(CheckDriveTest, JUnitHasACasePerFindingAndASuitePerFile) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tovarin_drive_" + testsupport::ProcessTag() + ".xml");
  std::filesystem::remove(file);
  // Two plug-ins in one run: the findings of the first make the status 1 for the whole, while the
  // suite of the second must still show no failure.
  const testsupport::Finished run =
      RunXsisim({L"check", fixtures::kDriven, fixtures::kSample, L"--cycles", L"2", L"--seed", L"3",
                 L"--junit", file.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string xml = ReadFile(file);
  std::filesystem::remove(file);
  EXPECT_TRUE(Has(xml, "<testsuite name=\"xsisim check FxDriven\"")) << xml;
  EXPECT_TRUE(
      Has(xml, "<testsuite name=\"xsisim check TovarinSample\" tests=\"14\" failures=\"0\""))
      << xml;
  EXPECT_TRUE(Has(xml,
                  "<testcase classname=\"xsisim check FxDriven\" name=\"crashed: DrivenProp "
                  "press boom\" time=\""))
      << xml;
  EXPECT_TRUE(Has(xml, "<failure type=\"crash\" message=\"DrivenProp_PPGEvent (press boom)"))
      << xml;
  // Inside an attribute a line break has to be written as a character reference, since an XML
  // reader turns a plain one into a space. This also checks that the location ends its line.
  EXPECT_TRUE(Has(xml, DrivenLine("button") + "&#10;")) << xml;
  EXPECT_TRUE(Has(xml, "replay: xsisim check ")) << xml;
  EXPECT_TRUE(Has(xml, "<system-err>==== plug-in code crashed ====")) << xml;
  // Both files in the text too.
  EXPECT_TRUE(Has(run.output, "check: FxDriven (")) << run.output;
  EXPECT_TRUE(Has(run.output, "check: TovarinSample (")) << run.output;
}

// The manual shows each help as xsisim prints it: the block after the line
// that names it.
TEST(CheckTest, TheHelpTextsAreTheManuals) {
  // The path comes from the build as UTF-8, hence u8path. If the manual is missing, the text is
  // empty and the next line stops the test.
  const std::string manual = ReadFile(std::filesystem::u8path(XSISIM_MANUAL));
  ASSERT_FALSE(manual.empty()) << XSISIM_MANUAL;
  const struct {
    std::vector<std::wstring> args;
    const char* named;
  } cases[] = {{{L"--help"}, "`xsisim --help`:\n"},
               {{L"check", L"--help"}, "`xsisim check --help`:\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const size_t named = manual.find(c.named);
    ASSERT_NE(named, std::string::npos);
    // The 4 skips the three backticks and their line end. The block goes up to the closing fence
    // and keeps its last line end, as the program's output has one too.
    const size_t from = manual.find("```\n", named) + 4;
    const std::string block = manual.substr(from, manual.find("```\n", from) - from);
    std::vector<std::wstring> args = c.args;
    // Starts the program without --no-installed-plugins, so that the command is the one the manual
    // names. The lambda is called on the spot to build the list from the row's arguments.
    const testsupport::Finished run = testsupport::RunToEnd([&] {
      std::vector<std::wstring> command = {kXsisim};
      command.insert(command.end(), args.begin(), args.end());
      return command;
    }());
    ASSERT_TRUE(run.ended) << run.failure;
    std::string output = run.output;
    // RunXsisim is not used here, so the CRs have to be removed again: the comparison is of the
    // whole text, character by character.
    for (size_t at; (at = output.find('\r')) != std::string::npos;) output.erase(at, 1);
    EXPECT_EQ(output, block);
  }
}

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
      {"no such level", {L"check", fixtures::kSample, L"--level", L"4"}, "--level"},
      {"a seed that is no number", {L"check", fixtures::kSample, L"--seed", L"x"}, "--seed"},
      {"a word after the language",
       {L"check", fixtures::kSample, L"Application.X()", L"JScript", L"more"},
       "\"more\" was not expected"},
      {"diff with one file", {L"diff", fixtures::kSample}, "NEW is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Finished run = RunXsisim(c.args);
    ASSERT_TRUE(run.ended) << run.failure;
    // Status 2 keeps a mistake in the command apart from a check that ran and found something,
    // which is 1; a CI job can tell the two by the number alone.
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
  // The signal may go out only once the script has logged its line, since before that it would
  // reach xsisim while it is still starting, not while it runs the endless loop.
  ASSERT_TRUE(xsisim.WaitFor("// WARNING : spinning\n")) << xsisim.Failure() << "\n"
                                                         << xsisim.Output();
  xsisim.Send(SIGINT);
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status.has_value()) << xsisim.Failure() << "\n" << xsisim.Output();
  // 130 is 128 plus 2, the number of SIGINT, as shells report it. With 100 cycles asked for,
  // ending now shows that the whole check stopped and not just one cycle.
  EXPECT_EQ(*status, 130) << xsisim.Output();
  EXPECT_TRUE(Has(xsisim.Output(), "xsisim: Ctrl-C: unloading the plug-ins and quitting"))
      << xsisim.Output();
#endif
}

// A plug-in that forks a process holding its host's pipes, or native code
// that a Ctrl-C cannot interrupt: the check still ends, and a SIGTERM ends
// it at once (asked, then escalated), not at the call's timeout.
TEST(CheckTest, ACheckEndsWhateverThePlugInDoesToItsHost) {
#if defined(_WIN32)
  GTEST_SKIP() << "Forks and signals are POSIX's.";
#else
  struct Row {
    const char* name;
    std::vector<std::wstring> args;
    int signal;  // 0: none, the check ends by itself
    // A run that was told to stop gives 130 for SIGTERM as well, the same as for Ctrl-C, and not
    // 128 plus 15. The forked sleeper counts as no finding, so that row expects 0.
    int status;
  } rows[] = {
      {"a forked sleeper",
       {L"check", fixtures::kUnruly,
        L"Application.LogMessage('spinning', 4); "
        L"Application.ForkSleeper()",
        // The load and unload cycles alone: the drive would run the
        // fixture's commands that end its host (exec, closing descriptors).
        L"JScript", L"--cycles", L"2", L"--level", L"1"},
       0,
       0},
      {"SIGTERM while native code spins",
       {L"--plugin", fixtures::kCrash, L"check", fixtures::kSample,
        L"Application.LogMessage('spinning', 4); Application.HangForever()", L"JScript",
        L"--cycles", L"2"},
       SIGTERM,
       130},
  };
  for (const Row& row : rows) {
    std::vector<std::wstring> command = {kXsisim, L"--no-installed-plugins"};
    command.insert(command.end(), row.args.begin(), row.args.end());
    testsupport::Child xsisim(command);
    ASSERT_TRUE(xsisim.Started()) << row.name << ": " << xsisim.Failure();
    // Both rows log this word before the call under test, so the signal is sent, and the wait
    // below starts, when the plug-in's code is already running.
    ASSERT_TRUE(xsisim.WaitFor("// WARNING : spinning\n"))
        << row.name << ": " << xsisim.Failure() << "\n"
        << xsisim.Output();
    if (row.signal != 0) xsisim.Send(row.signal);
    // Well before the call timeout (30 s) that ended it otherwise.
    const std::optional<int> status = xsisim.Wait(std::chrono::seconds(15));
    // An empty status means that xsisim was still running after the 15 seconds, which is the
    // failure this test is for.
    ASSERT_TRUE(status.has_value()) << row.name << ": " << xsisim.Failure() << "\n"
                                    << xsisim.Output();
    EXPECT_EQ(*status, row.status) << row.name << ": " << xsisim.Output();
  }
#endif
}

// A file xsisim writes on a full disk: said as such, not as an I/O error.
TEST(CheckTest, AFullDiskIsSaidAsNoSpaceLeft) {
#if !defined(__linux__)
  GTEST_SKIP() << "/dev/full, which is always full, is Linux's.";
#else
  // Two different writers, check's report and the page's drawing, must both name the file and the
  // cause. Only the message is compared here, not the exit status.
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    std::string said;
  } rows[] = {
      {"check's JUnit file",
       {L"check", fixtures::kSample, L"--cycles", L"1", L"--junit", L"/dev/full"},
       "xsisim: check: cannot write /dev/full: no space left"},
      {"the page's drawing",
       {L"--plugin", fixtures::kTovarin, L"page", L"--html", L"/dev/full"},
       "xsisim: cannot write the drawing to /dev/full: no space left"},
  };
  for (const auto& row : rows) {
    const testsupport::Finished run = RunXsisim(row.args);
    ASSERT_TRUE(run.ended) << row.name << ": " << run.failure;
    EXPECT_TRUE(Has(run.output, row.said)) << row.name << ": " << run.output;
  }
#endif
}

// The same changes alone, and beside another loaded plug-in whose command
// has the same name: each build's items are its own.
TEST(DiffTest, ADroppedArgumentAndARetypedParameterBreakCallers) {
  const struct {
    const char* name;
    std::vector<std::wstring> before;  // xsisim's options
  } rows[] = {
      {"alone", {}},
      {"beside another plug-in's ShapeEcho", {L"--plugin", fixtures::kShapeTwin}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> args = row.before;
    // --plugin is xsisim's own option and so precedes "diff"; the two builds follow as old and
    // new.
    args.insert(args.end(), {L"diff", fixtures::kShapeV1, fixtures::kShapeV2});
    const testsupport::Finished run = RunXsisim(args);
    ASSERT_TRUE(run.ended) << run.failure;
    EXPECT_EQ(run.status, 1) << run.output;
    const size_t breaking = run.output.find("breaking:\n");
    const size_t compatible = run.output.find("compatible:\n");
    ASSERT_NE(breaking, std::string::npos) << run.output;
    ASSERT_NE(compatible, std::string::npos) << run.output;
    // Splits the report at its two headings, which works because the breaking part is printed
    // first. Looking in one part only is the point of the checks below: a change listed under the
    // wrong heading fails, though its text is in the output.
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
}

// For CI: the same changes as one JSON document and as JUnit, and a warning
// when a build breaks callers under the version they know.
TEST(DiffTest, SpeaksJsonAndJUnitAndWarnsOfAKeptVersion) {
  // This second build breaks callers but still says 1.0, which is what the warning is about. The
  // pair compared next goes from 1.0 to 1.1 and must not get it.
  const testsupport::Finished kept =
      RunXsisim({L"diff", fixtures::kShapeV1, fixtures::kShapeV2Same});
  ASSERT_TRUE(kept.ended) << kept.failure;
  EXPECT_EQ(kept.status, 1) << kept.output;
  EXPECT_TRUE(Has(kept.output,
                  "warning: a breaking change keeps the version 1.0: scripts cannot tell the "
                  "builds apart; raise the major version\n"))
      << kept.output;
  const testsupport::Finished raised = RunXsisim({L"diff", fixtures::kShapeV1, fixtures::kShapeV2});
  ASSERT_TRUE(raised.ended) << raised.failure;
  EXPECT_FALSE(Has(raised.output, "warning: a breaking change keeps the version")) << raised.output;

  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tovarin_diff_" + testsupport::ProcessTag() + ".xml");
  std::filesystem::remove(file);
  const testsupport::Finished run = RunXsisim(
      {L"diff", fixtures::kShapeV1, fixtures::kShapeV2Same, L"--json", L"--junit", file.wstring()});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  const nlohmann::json doc = JsonIn(run.output);
  ASSERT_TRUE(doc.is_object()) << run.output;
  EXPECT_TRUE(doc.value("breaking", false));
  EXPECT_EQ(doc["old"].value("version", ""), "1.0");
  ASSERT_EQ(doc["warnings"].size(), 1u) << run.output;
  bool removed = false;
  // The text of a change is the line of the plain report without its indent. The same entry must
  // also be marked as breaking, so both are tested on one element.
  for (const nlohmann::json& c : doc["changes"])
    removed = removed || (c.value("text", "") ==
                              "~ ShapeEcho: argument in_count removed (it was "
                              "2nd)" &&
                          c.value("breaking", false));
  EXPECT_TRUE(removed) << run.output;
  const std::string xml = ReadFile(file);
  std::filesystem::remove(file);
  EXPECT_TRUE(Has(xml, "<testsuite name=\"xsisim diff FxShape\" tests=\"6\" failures=\"3\""))
      << xml;
  EXPECT_TRUE(Has(xml,
                  "<failure type=\"breaking\" message=\"breaks callers: ~ ShapeEcho: "
                  "argument in_count removed (it was 2nd)\""))
      << xml;
  // The tag ends in ">" and not in "/>": the case for the version is not an empty, passing one but
  // holds something.
  EXPECT_TRUE(Has(xml, "name=\"version\" time=\"0\">")) << xml;
}

TEST(DiffTest, AFileAgainstItselfHasNoChange) {
  // The same path is given as both old and new, so any change reported would come from the
  // comparison itself.
  const testsupport::Finished run = RunXsisim({L"diff", fixtures::kShapeV1, fixtures::kShapeV1});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "no change in name, version, items, arguments or parameters"))
      << run.output;
}

TEST(DiffTest, AFileThatDoesNotLoadFails) {
  // The old build is a file that is no library. The status is 1 and not 2: the command was well
  // formed, and it is the file that failed.
  const testsupport::Finished run = RunXsisim({L"diff", fixtures::kPlainText, fixtures::kShapeV1});
  ASSERT_TRUE(run.ended) << run.failure;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "did not load (see the log)")) << run.output;
}

}  // namespace
