// The Tovarin page at work, through the host's page driver: the four outcomes
// of "run" with the report they leave in the grids, the unload button, the
// page opening again, changes that matter and changes that don't, events
// that come before any record exists, and a page on a new scene.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;
namespace fs = std::filesystem;

namespace {

using Table = std::vector<std::vector<std::wstring>>;

const wchar_t kSampleHelp[] = L"A sample plug-in: a greeting command and a greeting property.";

using testsupport::kEmptyPath;
using testsupport::kInvalidPath;
using testsupport::PluginLoaded;
using testsupport::Traced;
using testsupport::TraceIndex;
using xsisim::Utf8;

std::wstring Resolved(const wchar_t* path) { return CUtils::ResolvePath(path).GetWideString(); }

// What a user sees of the page, to tell that an event changed nothing.
struct State {
  int redraws;
  bool unloadEnabled;
  std::vector<bool> shown;  // warning_details, details, warning_items, items
  Table details, items;
  std::vector<std::wstring> plugins;
};

class TovarinPageTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
#if defined(_WIN32)
    _putenv_s("FX_ITEM_COUNT", "");
#else
    unsetenv("FX_ITEM_COUNT");
#endif
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    xsisim::SetInstalledLanguages({L"VBScript", L"Python"});
    // VBScript's code is recorded, so the tests see what ran, whatever
    // engine the build has for it.
    xsisim::PretendInstalled(L"VBScript", true);
    ASSERT_NO_FATAL_FAILURE(OpenFromCommand());
    xsisim::ClearLog();
  }

  // The user's way in: the command without a path opens the page on the
  // scene root's property.
  void OpenFromCommand() {
    CValueArray args;
    args.Add(CValue(CString()));
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", args);
    ASSERT_EQ(run.status, CStatus::OK);
    ASSERT_EQ(run.pagesOpened.size(), 1u);
    CRefArray props = Application().GetActiveSceneRoot().GetProperties();
    SIObject found;
    ASSERT_EQ(props.Find(L"TovarinProp", found.GetRef()), CStatus::OK);
    ASSERT_EQ(run.pagesOpened[0], found.GetRef());
    prop_ = CustomProperty(found.GetRef());
    page_ = xsisim::Page::Find(prop_.GetRef());
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_.IsOpen());
  }

  void ShowBoth() {
    page_.Set(L"show_details", CValue(true));
    page_.Set(L"show_items", CValue(true));
  }
  // Types the path, sets the check box, presses "run"; pressRedraws_ counts
  // the redraws of the press alone.
  CStatus Run(const std::wstring& path, bool unload = true) {
    page_.Set(L"filepath", CValue(path.c_str()));
    page_.Set(L"unload", CValue(unload));
    const int before = page_.Redraws();
    CStatus status = page_.Press(L"run");
    pressRedraws_ = page_.Redraws() - before;
    return status;
  }
  GridData Grid(const wchar_t* name) {
    return GridData(static_cast<CRef>(prop_.GetParameterValue(name, DBL_MAX)));
  }
  State Snapshot() const {
    State s{page_.Redraws(),        page_.ButtonEnabled(L"unload"), {},
            page_.Grid(L"details"), page_.Grid(L"items"),           {}};
    for (const wchar_t* name : {L"warning_details", L"details", L"warning_items", L"items"})
      s.shown.push_back(page_.Shown(name));
    s.plugins = PluginNames();
    return s;
  }
  static void ExpectSame(const State& before, const State& after, const std::string& row) {
    EXPECT_EQ(after.redraws, before.redraws) << row;
    EXPECT_EQ(after.unloadEnabled, before.unloadEnabled) << row;
    EXPECT_EQ(after.shown, before.shown) << row;
    EXPECT_EQ(after.details, before.details) << row;
    EXPECT_EQ(after.items, before.items) << row;
    EXPECT_EQ(after.plugins, before.plugins) << row;
  }
  // The record's end, as the host would call it.
  static void Term() {
    const CRef item = xsisim::FindPropertyType(L"TovarinProp");
    ASSERT_TRUE(item.IsValid());
    xsisim::ItemContext context{item, {}, {}};
    ASSERT_EQ(xsisim::CallItem(item, L"Term", context), CStatus::OK);
  }

  CustomProperty prop_;
  xsisim::Page page_;
  int pressRedraws_ = 0;
};

// The ten rows the sample plug-in gives the details grid.
Table SampleDetails() {
  return {{L"TovarinSample"},
          {L"Ilse Varga"},
          {L"2"},
          {L"3"},
          {L"CPP"},
          {std::to_wstring(static_cast<int>(siCustomPath))},
          {kSampleHelp},
          {L"https://example.com/tovarin-sample"},
          {L"ilse.varga@example.com"},
          {L"Samples,Greetings"}};
}

Table SampleItems() {
  return {{L"SampleGreet", L"Command", L"Samples,Commands",
           L"Returns a greeting for in_name and how many times it has greeted."},
          {L"SampleProp", L"Property", L"Samples,Properties",
           L"Keeps a greeting text and whether to shout it."}};
}

// ---- The four outcomes of "run" -------------------------------------------

TEST_F(TovarinPageTest, FoundAndUnloadedFillsTheReportAndLeavesNothingLoaded) {
  ShowBoth();
  page_.Set(L"code", CValue(L"Application.LogMessage \"hi\""));
  page_.Set(L"language", CValue(L"VBScript"));
  xsisim::EnableTrace(true);
  EXPECT_EQ(Run(fixtures::kSample), CStatus::OK);  // "unload" ticked, the default

  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());
  EXPECT_EQ(page_.Grid(L"items"), SampleItems());
  // The numbers are numbers: the versions 32-bit integers, the origin its value.
  GridData details = Grid(L"details");
  EXPECT_EQ(details.GetCell(0, 2), CValue(2L));
  EXPECT_EQ(details.GetCell(0, 3), CValue(3L));
  EXPECT_EQ(details.GetCell(0, 5), CValue(static_cast<int>(siCustomPath)));
  EXPECT_EQ(details.GetCell(0, 0).GetType(), CValue::siString);
  EXPECT_EQ(details.GetRowCount(), 10);

  // The code ran in its language against the fresh load.
  ASSERT_EQ(xsisim::RecordedRuns().size(), 1u);
  EXPECT_EQ(xsisim::RecordedRuns()[0].language, L"VBScript");
  EXPECT_EQ(xsisim::RecordedRuns()[0].code, L"Application.LogMessage \"hi\"");

  // The page unloaded the plug-in itself, after writing the report: the
  // command was told to keep it (one unload before its load, none after).
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(xsisim::IsLibraryMapped(fixtures::kSample));
  const std::wstring unload = L"Application::UnloadPlugin(" + Resolved(fixtures::kSample) + L")";
  EXPECT_EQ(Traced(L"Application::UnloadPlugin").size(), 2u);
  EXPECT_GT(TraceIndex(unload, true), TraceIndex(L"GridData::PutData(8)"));
  EXPECT_GT(TraceIndex(L"GridData::PutData(8)"), TraceIndex(L"GridData::PutData(10)"));

  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(pressRedraws_, 1);
  EXPECT_TRUE(page_.Shown(L"details"));
  EXPECT_TRUE(page_.Shown(L"items"));
  EXPECT_FALSE(page_.Shown(L"warning_details"));
  EXPECT_FALSE(page_.Shown(L"warning_items"));
}

TEST_F(TovarinPageTest, FoundAndKeptLeavesThePluginForTheUnloadButton) {
  ShowBoth();
  // A typed path that is not the file name the host loads from.
  const fs::path sample(fixtures::kSample);
  const std::wstring typed = (sample.parent_path() / L"." / sample.filename()).wstring();
  ASSERT_NE(typed, Resolved(fixtures::kSample));
  EXPECT_EQ(Run(typed, false), CStatus::OK);
  EXPECT_TRUE(PluginLoaded(L"TovarinSample"));
  EXPECT_TRUE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(pressRedraws_, 1);
  const int redraws = page_.Redraws();
  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());
  EXPECT_EQ(page_.Grid(L"items"), SampleItems());

  // "unload" hands the host the file the plug-in was loaded from.
  xsisim::EnableTrace(true);
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_EQ(Traced(L"Application::UnloadPlugin"),
            std::vector<std::wstring>{L"Application::UnloadPlugin(" + Resolved(fixtures::kSample) +
                                      L")"});
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(page_.Redraws(), redraws + 1);
  // The report stays, describing the plug-in that was unloaded.
  EXPECT_TRUE(page_.Shown(L"details"));
  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());

  // A second press has nothing left to unload.
  xsisim::ClearTrace();
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_TRUE(Traced(L"Application::UnloadPlugin").empty());
  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(page_.Redraws(), redraws + 2);
}

TEST_F(TovarinPageTest, APluginThatIsNotFoundHidesTheReportButKeepsIt) {
  struct Row {
    const char* name;
    const wchar_t* path;
    const wchar_t* message;
  };
  const Row rows[] = {
      {"missing file", fixtures::kMissing, kInvalidPath},
      {"not a library", fixtures::kPlainText, kInvalidPath},
      {"a folder", fixtures::kFolder, kInvalidPath},
      {"Tovarin's own file", fixtures::kTovarin, L"You can't play with this plug-in."},
  };
  ShowBoth();
  for (const Row& row : rows) {
    ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK) << row.name;
    ASSERT_TRUE(page_.Shown(L"details")) << row.name;
    const Table details = page_.Grid(L"details");
    const Table items = page_.Grid(L"items");
    xsisim::ClearLog();

    EXPECT_EQ(Run(row.path, false), CStatus::OK) << row.name;
    EXPECT_TRUE(Logged(row.message, siErrorMsg)) << row.name;
    // The last report stays in the grids, hidden; the warnings are back.
    EXPECT_EQ(page_.Grid(L"details"), details) << row.name;
    EXPECT_EQ(page_.Grid(L"items"), items) << row.name;
    EXPECT_FALSE(page_.Shown(L"details")) << row.name;
    EXPECT_FALSE(page_.Shown(L"items")) << row.name;
    EXPECT_TRUE(page_.Shown(L"warning_details")) << row.name;
    EXPECT_TRUE(page_.Shown(L"warning_items")) << row.name;
    EXPECT_FALSE(page_.ButtonEnabled(L"unload")) << row.name;
    EXPECT_EQ(pressRedraws_, 1) << row.name;
    EXPECT_TRUE(PluginLoaded(L"Tovarin")) << row.name;
    // The sample from before stays loaded (the page forgot it); tidy up.
    Application().UnloadPlugin(fixtures::kSample);
  }
}

TEST_F(TovarinPageTest, AnEmptyPathIsRefusedAndForgetsTheLoadedPlugin) {
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK);
  ASSERT_TRUE(page_.ButtonEnabled(L"unload"));
  // The path emptied behind the page's back, as a script would: no event.
  prop_.PutParameterValue(L"filepath", CValue(L""));
  const State before = Snapshot();
  xsisim::EnableTrace(true);

  EXPECT_EQ(page_.Press(L"run"), CStatus::InvalidArgument);
  EXPECT_EQ(Messages(siErrorMsg), std::vector<std::wstring>{kEmptyPath});
  EXPECT_TRUE(Traced(L"Application::ExecuteCommand").empty());
  // Grids, sections, button and redraws as they were.
  ExpectSame(before, Snapshot(), "empty path");

  // The press did forget the plug-in: "unload" finds nothing to unload now,
  // and the plug-in stays loaded.
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_TRUE(Traced(L"Application::UnloadPlugin").empty());
  EXPECT_TRUE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
}

TEST_F(TovarinPageTest, AnEmptyPathOnANewPageLeavesItNew) {
  const State before = Snapshot();
  EXPECT_EQ(page_.Press(L"run"), CStatus::InvalidArgument);
  ExpectSame(before, Snapshot(), "new page");
  EXPECT_TRUE(Logged(kEmptyPath, siErrorMsg));
}

// ---- The report in the grids ----------------------------------------------

TEST_F(TovarinPageTest, EachRunRewritesTheReportForItsPlugin) {
  struct Row {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* categories;
    Table items;
  };
  const Row rows[] = {
      {fixtures::kItems,
       L"FxItems",
       L"",
       {{L"Item0", L"Command", L"Bench,Items", L"Item number 0."},
        {L"Item1", L"Command", L"Bench,Items", L"Item number 1."},
        {L"Item2", L"Command", L"Bench,Items", L"Item number 2."}}},
      // Fewer items: the grid shrinks to them.
      {fixtures::kSample, L"TovarinSample", L"Samples,Greetings", SampleItems()},
      // Several categories joined by "," with no blank, in the host's order.
      {fixtures::kManyCats,
       L"FxManyCats",
       L"Alpha,Beta,Gamma",
       {{L"ManyCatsCmd", L"Command", L"One,Two,Three", L"A command in three categories."},
        {L"ManyCatsProp", L"Property", L"Red,Green", L"A property in two categories."}}},
      // No items: no rows.
      {fixtures::kNoItems, L"FxNoItems", L"", {}},
  };
  ShowBoth();
  for (const Row& row : rows) {
    ASSERT_EQ(Run(row.path), CStatus::OK) << Utf8(row.name);
    const Table details = page_.Grid(L"details");
    ASSERT_EQ(details.size(), 10u) << Utf8(row.name);  // always the ten rows
    EXPECT_EQ(details[0], std::vector<std::wstring>{row.name});
    EXPECT_EQ(details[9], std::vector<std::wstring>{row.categories}) << Utf8(row.name);
    EXPECT_EQ(page_.Grid(L"items"), row.items) << Utf8(row.name);
    EXPECT_EQ(Grid(L"items").GetRowCount(), static_cast<long>(row.items.size())) << Utf8(row.name);
    EXPECT_TRUE(page_.Shown(L"items")) << Utf8(row.name);
  }
}

TEST_F(TovarinPageTest, AnUnloadTickedWithARelativePathReallyUnloads) {
  const std::wstring relative = fs::relative(fs::path(fixtures::kSample)).wstring();
  ASSERT_FALSE(fs::path(relative).is_absolute());
  xsisim::EnableTrace(true);
  EXPECT_EQ(Run(relative, true), CStatus::OK);
  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(xsisim::IsLibraryMapped(fixtures::kSample));
  // By the file it was loaded from, not by the text typed.
  const std::vector<std::wstring> unloads = Traced(L"Application::UnloadPlugin");
  ASSERT_FALSE(unloads.empty());
  EXPECT_EQ(unloads.back(), L"Application::UnloadPlugin(" + Resolved(fixtures::kSample) + L")");
}

// ---- The page opening again, and changes ---------------------------------

TEST_F(TovarinPageTest, OpeningAgainKeepsTheRecordAndResetsTheLanguage) {
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK);
  page_.Set(L"language", CValue(L"Python"));
  PPGLayout layout = prop_.GetPPGLayout();
  const CValueArray entries = layout.GetItem(L"language").GetUIItems();
  ASSERT_EQ(entries.GetCount(), 4);
  // Changed behind the page's back: the record still says Python.
  prop_.PutParameterValue(L"language", CValue(L"JScript"));

  ASSERT_NO_FATAL_FAILURE(OpenFromCommand());  // the same property, the same page
  EXPECT_EQ(prop_.GetParameterValue(L"language"), CValue(L"Python"));
  EXPECT_EQ(layout.GetItem(L"code").GetAttribute(siUILanguage), CValue(L"Python"));
  EXPECT_EQ(layout.GetItem(L"language").GetUIItems(), entries);
  // The report and the loaded file survive: grids shown, button enabled.
  EXPECT_TRUE(page_.Shown(L"details"));
  EXPECT_TRUE(page_.Shown(L"items"));
  EXPECT_TRUE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
}

TEST_F(TovarinPageTest, ANewFilePathForgetsTheReportButNotThePlugin) {
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK);
  const int redraws = page_.Redraws();
  EXPECT_EQ(page_.Set(L"filepath", CValue(fixtures::kNoItems)), CStatus::OK);
  EXPECT_TRUE(page_.Shown(L"warning_details"));
  EXPECT_TRUE(page_.Shown(L"warning_items"));
  EXPECT_FALSE(page_.Shown(L"details"));
  EXPECT_FALSE(page_.Shown(L"items"));
  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(page_.Redraws(), redraws + 1);
  EXPECT_TRUE(PluginLoaded(L"TovarinSample"));  // still loaded, no longer offered
  xsisim::EnableTrace(true);
  page_.Press(L"unload");
  EXPECT_TRUE(Traced(L"Application::UnloadPlugin").empty());
  EXPECT_TRUE(PluginLoaded(L"TovarinSample"));
}

TEST_F(TovarinPageTest, ChangesThePageDoesNotFollowDoNothing) {
  struct Row {
    const char* name;
    const wchar_t* param;
    CValue value;
  };
  const Row rows[] = {
      {"code", L"code", CValue(L"print(1)")},
      {"the unload check box off", L"unload", CValue(false)},
      {"the unload check box on", L"unload", CValue(true)},
      {"a warning text", L"warning_details", CValue(L"changed")},
  };
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK);
  for (const Row& row : rows) {
    const State before = Snapshot();
    EXPECT_EQ(page_.Set(row.param, row.value), CStatus::OK) << row.name;
    ExpectSame(before, Snapshot(), row.name);
  }
  // The unload button still unloads what the run left.
  page_.Press(L"unload");
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
}

TEST_F(TovarinPageTest, UnknownButtonsAndEventsDoNothing) {
  struct Row {
    const char* name;
    std::function<CStatus(xsisim::Page&)> send;
  };
  const Row rows[] = {
      {"unknown button", [](xsisim::Page& p) { return p.Press(L"nope"); }},
      {"\"Run\" is not \"run\"", [](xsisim::Page& p) { return p.Press(L"Run"); }},
      {"no button name", [](xsisim::Page& p) { return p.Press(L""); }},
      {"page closed (2)", [](xsisim::Page& p) { return p.SendEvent(siOnClosed); }},
      {"tab change (5)", [](xsisim::Page& p) { return p.SendEvent(siTabChange); }},
      {"id 0", [](xsisim::Page& p) { return p.SendEvent(0); }},
      {"id 6", [](xsisim::Page& p) { return p.SendEvent(6); }},
      {"id 7", [](xsisim::Page& p) { return p.SendEvent(7); }},
      {"id 42", [](xsisim::Page& p) { return p.SendEvent(42); }},
      {"id -1", [](xsisim::Page& p) { return p.SendEvent(-1); }},
  };
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK);
  for (const Row& row : rows) {
    const State before = Snapshot();
    // Only the event is traced: a snapshot lists the plug-ins through the seam.
    xsisim::EnableTrace(true);
    EXPECT_EQ(row.send(page_), CStatus::OK) << row.name;
    xsisim::EnableTrace(false);
    ExpectSame(before, Snapshot(), row.name);
  }
  EXPECT_TRUE(Traced(L"Application::").empty());
}

// ---- Mended faults --------------------------------------------------------

TEST_F(TovarinPageTest, EventsWithoutARecordDoNothingAndSucceed) {
  ShowBoth();
  ASSERT_NO_FATAL_FAILURE(Term());  // the record is gone; the page stays open
  struct Row {
    const char* name;
    std::function<CStatus(xsisim::Page&)> send;
  };
  const Row rows[] = {
      {"filepath", [](xsisim::Page& p) { return p.Set(L"filepath", CValue(fixtures::kSample)); }},
      {"show_details", [](xsisim::Page& p) { return p.Set(L"show_details", CValue(false)); }},
      {"show_items", [](xsisim::Page& p) { return p.Set(L"show_items", CValue(false)); }},
      {"language", [](xsisim::Page& p) { return p.Set(L"language", CValue(L"Python")); }},
      {"run", [](xsisim::Page& p) { return p.Press(L"run"); }},
      {"unload", [](xsisim::Page& p) { return p.Press(L"unload"); }},
  };
  xsisim::EnableTrace(true);
  for (const Row& row : rows) {
    const State before = Snapshot();
    EXPECT_EQ(row.send(page_), CStatus::OK) << row.name;
    ExpectSame(before, Snapshot(), row.name);
  }
  // No command ran, nothing was loaded; no record was made behind the scenes.
  EXPECT_TRUE(Traced(L"Application::ExecuteCommand").empty());
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
  EXPECT_EQ(xsisim::ItemUserData(xsisim::FindPropertyType(L"TovarinProp")), nullptr);

  // The next page-open event makes a record, and the page works again.
  ASSERT_NO_FATAL_FAILURE(OpenFromCommand());
  page_.Set(L"show_details", CValue(true));
  EXPECT_EQ(Run(fixtures::kSample), CStatus::OK);
  EXPECT_TRUE(page_.Shown(L"details"));
}

TEST_F(TovarinPageTest, APageOnANewSceneFollowsItsOwnProperty) {
  ShowBoth();
  ASSERT_EQ(Run(fixtures::kSample), CStatus::OK);
  ASSERT_TRUE(page_.Shown(L"details"));
  const xsisim::Page oldPage = page_;

  xsisim::NewScene();
  ASSERT_NO_FATAL_FAILURE(OpenFromCommand());  // a new "Tovarin" on the new root, and its page
  ASSERT_NE(page_, oldPage);
  EXPECT_FALSE(oldPage.IsOpen());
  EXPECT_EQ(prop_.GetName(), CString(L"Tovarin"));
  // The new property has no report: its sections start as on any new page.
  EXPECT_FALSE(page_.Shown(L"warning_details"));
  EXPECT_FALSE(page_.Shown(L"details"));

  EXPECT_EQ(page_.Set(L"show_details", CValue(true)), CStatus::OK);
  EXPECT_TRUE(page_.Shown(L"warning_details"));
  EXPECT_FALSE(page_.Shown(L"details"));
  EXPECT_EQ(page_.Set(L"show_items", CValue(true)), CStatus::OK);
  EXPECT_TRUE(page_.Shown(L"warning_items"));
  EXPECT_EQ(Run(fixtures::kSample), CStatus::OK);
  EXPECT_TRUE(page_.Shown(L"details"));
  EXPECT_TRUE(page_.Shown(L"items"));
  EXPECT_EQ(page_.Grid(L"items"), SampleItems());
}

}  // namespace
