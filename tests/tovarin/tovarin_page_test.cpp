// The Tovarin page at work, through the host's page driver: the four outcomes
// of "run" with the report they leave in the grids, the unload button, the
// page opening again, changes that matter and changes that don't, events
// that come before any record exists, and a page on a new scene.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The trace entry of an unload of the sample, by the name the host gave out.
std::wstring SampleUnload() {
  return L"Application::UnloadPlugin(" + Resolved(fixtures::kSample) + L")";
}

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
  void OpenFromCommand() { ASSERT_NO_FATAL_FAILURE(testsupport::OpenTovarinPage(prop_, page_)); }
  // A second Tovarin property on the scene root, its page opened after the
  // first one's.
  void OpenSecond() {
    second_ = testsupport::AddProperty(L"TovarinProp", L"Second");
    ASSERT_TRUE(second_.IsValid());
    secondPage_ = xsisim::Page::Open(second_.GetRef());
    ASSERT_TRUE(secondPage_);
    ASSERT_TRUE(secondPage_.IsOpen());
  }

  void ShowBoth() { ShowBoth(page_); }
  static void ShowBoth(xsisim::Page& page) {
    page.Set(L"show_details", CValue(true));
    page.Set(L"show_items", CValue(true));
  }
  // Types the path, sets the check box, presses "run"; pressRedraws_ counts
  // the redraws of the press alone.
  CStatus Run(const std::wstring& path, bool unload = true) { return Run(page_, path, unload); }
  CStatus Run(xsisim::Page& page, const std::wstring& path, bool unload = true) {
    page.Set(L"filepath", CValue(path.c_str()));
    page.Set(L"unload", CValue(unload));
    const int before = page.Redraws();
    CStatus status = page.Press(L"run");
    pressRedraws_ = page.Redraws() - before;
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
  CustomProperty second_;
  xsisim::Page secondPage_;
  int pressRedraws_ = 0;
  // The files a test makes, when it makes any.
  std::optional<testsupport::ScratchFolder> scratch_;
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
  const std::wstring unload = SampleUnload();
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
  EXPECT_EQ(Traced(L"Application::UnloadPlugin"), std::vector<std::wstring>{SampleUnload()});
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
    xsisim::ClearLog();
    ASSERT_EQ(Run(row.path), CStatus::OK) << Utf8(row.name);
    // The report fits its grids: the host warns of values past the last cell.
    // (Item-only fixtures draw the host's load-time warnings; those are not
    // the report's.)
    EXPECT_FALSE(Logged(L"GridData::", siWarningMsg)) << Utf8(row.name);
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
  EXPECT_EQ(unloads.back(), SampleUnload());
}

// The items grid takes its new row count and its cells inside one edit
// bracket, closed again; the details keep their ten rows and take their
// cells in one write.
TEST_F(TovarinPageTest, TheReportWritesTheItemsGridInOneEditBracket) {
  ShowBoth();
  xsisim::EnableTrace(true);
  ASSERT_EQ(Run(fixtures::kSample), CStatus::OK);
  EXPECT_EQ(Traced(L"GridData::"),
            (std::vector<std::wstring>{L"GridData::PutData(10)", L"GridData::BeginEdit",
                                       L"GridData::PutRowCount(2)", L"GridData::PutData(8)",
                                       L"GridData::EndEdit"}));
  // No bracket is left open: there is none to end.
  EXPECT_EQ(Grid(L"items").EndEdit(), CStatus::Fail);
  EXPECT_EQ(Grid(L"details").EndEdit(), CStatus::Fail);
}

// A typed path with a variable in it is no file name: the host loads the
// file it names once expanded, and the page unloads that file, with "unload"
// ticked or with the button.
TEST_F(TovarinPageTest, APathThroughAVariableUnloadsTheFileTheHostLoaded) {
  const fs::path sample(fixtures::kSample);
  testsupport::SetEnv("TOVARIN_PAGE_DIR", sample.parent_path().string());
  const std::wstring file = sample.filename().wstring();
  struct Row {
    const char* name;
    std::wstring path;
  };
  const Row rows[] = {
      {"$NAME", L"$TOVARIN_PAGE_DIR/" + file},
      {"${NAME}", L"${TOVARIN_PAGE_DIR}/" + file},
      {"%NAME%", L"%TOVARIN_PAGE_DIR%/" + file},
  };
  for (const Row& row : rows) {
    for (const bool unload : {true, false}) {
      const std::string where = std::string(row.name) + (unload ? ", ticked" : ", the button");
      ASSERT_EQ(Run(row.path, unload), CStatus::OK) << where;
      EXPECT_EQ(page_.Grid(L"details"), SampleDetails()) << where;
      if (!unload) {
        EXPECT_TRUE(PluginLoaded(L"TovarinSample")) << where;
        EXPECT_TRUE(page_.ButtonEnabled(L"unload")) << where;
        EXPECT_EQ(page_.Press(L"unload"), CStatus::OK) << where;
      }
      EXPECT_FALSE(PluginLoaded(L"TovarinSample")) << where;
      EXPECT_FALSE(xsisim::IsLibraryMapped(fixtures::kSample)) << where;
    }
  }
}

// A run that fails on the path of the good run before it, with no change
// the page saw in between, hides that run's report as well.
TEST_F(TovarinPageTest, AFailedRunHidesTheReportOfAGoodRunBefore) {
  // In a folder of the test's own, gone with the test however it ends (after
  // TearDown's unload: Windows keeps a loaded library's file).
  scratch_.emplace("page_replaced");
  const fs::path copy = *scratch_ / ("replaced" + fs::path(fixtures::kSample).extension().string());
  const fs::path aside = fs::path(copy).concat(".old");
  struct Row {
    const char* name;
    std::wstring path;
    std::function<void()> spoil;
  };
  const Row rows[] = {
      {"the path set behind the page's back", fixtures::kSample,
       [this] { prop_.PutParameterValue(L"filepath", CValue(fixtures::kMissing)); }},
      // A rebuild that left no plug-in behind. The loaded copy is moved
      // aside, not deleted: Windows keeps a loaded library's file.
      {"the file replaced by one that does not load", copy.wstring(),
       [&] {
         fs::rename(copy, aside);
         std::ofstream(copy) << "no longer a plug-in\n";
       }},
  };
  ShowBoth();
  fs::copy_file(fixtures::kSample, copy);
  for (const Row& row : rows) {
    ASSERT_EQ(Run(row.path, false), CStatus::OK) << row.name;
    ASSERT_TRUE(page_.Shown(L"details")) << row.name;
    ASSERT_TRUE(page_.ButtonEnabled(L"unload")) << row.name;
    row.spoil();
    xsisim::ClearLog();

    EXPECT_EQ(page_.Press(L"run"), CStatus::OK) << row.name;
    EXPECT_TRUE(Logged(kInvalidPath, siErrorMsg)) << row.name;
    EXPECT_FALSE(page_.Shown(L"details")) << row.name;
    EXPECT_FALSE(page_.Shown(L"items")) << row.name;
    EXPECT_TRUE(page_.Shown(L"warning_details")) << row.name;
    EXPECT_TRUE(page_.Shown(L"warning_items")) << row.name;
    EXPECT_EQ(page_.Grid(L"details"), SampleDetails()) << row.name;  // kept, hidden
    EXPECT_FALSE(page_.ButtonEnabled(L"unload")) << row.name;
    Application().UnloadPlugin(fixtures::kSample);
  }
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

TEST_F(TovarinPageTest, AChosenLanguageGoesToTheCodeEditorAndRedraws) {
  const PPGLayout layout = prop_.GetPPGLayout();
  ASSERT_EQ(layout.GetItem(L"code").GetAttribute(siUILanguage), CValue(L"VBScript"));
  for (const wchar_t* language : {L"Python", L"VBScript"}) {
    const int redraws = page_.Redraws();
    EXPECT_EQ(page_.Set(L"language", CValue(language)), CStatus::OK) << Utf8(language);
    EXPECT_EQ(layout.GetItem(L"code").GetAttribute(siUILanguage), CValue(language))
        << Utf8(language);
    EXPECT_EQ(page_.Redraws(), redraws + 1) << Utf8(language);
    EXPECT_NE(page_.Render().find(L"code editor (" + std::wstring(language) + L"):"),
              std::wstring::npos)
        << Utf8(language);
  }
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
  // Ignored events look at nothing: not even the record.
  xsisim::EnableTrace(true);
  xsisim::ClearTrace();
  for (const int id : {static_cast<int>(siOnClosed), static_cast<int>(siTabChange), 0, 42})
    EXPECT_EQ(page_.SendEvent(id), CStatus::OK) << id;
  page_.Set(L"code", CValue(L"x = 1"));
  xsisim::EnableTrace(false);
  EXPECT_TRUE(Traced(L"Context::GetUserData").empty());
}

// A page-open event whose source is no property keeps no record and asks
// for the redraw every page-open event asks for.
TEST_F(TovarinPageTest, APageOpenWithoutAPropertyKeepsNoRecordAndRedraws) {
  const CRef item = xsisim::FindPropertyType(L"TovarinProp");
  void* before = xsisim::ItemUserData(item);
  xsisim::ItemContext context{xsisim::FindCommand(L"Tovarin"), siOnInit, {}};
  EXPECT_EQ(xsisim::CallItem(item, L"PPGEvent", context), CStatus::OK);
  EXPECT_EQ(xsisim::ItemUserData(item), before);
  bool refresh = false;
  for (const auto& [name, value] : context.attributes)
    if (name == L"Refresh") refresh = static_cast<bool>(value);
  EXPECT_TRUE(refresh);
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

// ---- Two pages open -------------------------------------------------------
//
// Each Tovarin property has its own record. The page layout, and with it the
// unload button, is the property type's: the button shows the record of the
// page that last set it.

TEST_F(TovarinPageTest, UnloadOnAPageThatNeverRanUnloadsNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenSecond());
  ASSERT_EQ(Run(page_, fixtures::kSample, false), CStatus::OK);
  ASSERT_TRUE(PluginLoaded(L"TovarinSample"));

  xsisim::EnableTrace(true);
  EXPECT_EQ(secondPage_.Press(L"unload"), CStatus::OK);
  EXPECT_TRUE(Traced(L"Application::UnloadPlugin").empty());
  EXPECT_TRUE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(secondPage_.ButtonEnabled(L"unload"));

  // The first page, opened again, still offers its plug-in and unloads it.
  ASSERT_NO_FATAL_FAILURE(OpenFromCommand());
  EXPECT_TRUE(page_.ButtonEnabled(L"unload"));
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_EQ(Traced(L"Application::UnloadPlugin"), std::vector<std::wstring>{SampleUnload()});
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
}

TEST_F(TovarinPageTest, ARunShowsTheReportOnItsOwnPageOnly) {
  ASSERT_NO_FATAL_FAILURE(OpenSecond());
  ShowBoth(page_);
  ShowBoth(secondPage_);
  const wchar_t* const sections[] = {L"details", L"items"};

  ASSERT_EQ(Run(page_, fixtures::kSample), CStatus::OK);
  for (const wchar_t* section : sections) {
    const std::wstring warning = std::wstring(L"warning_") + section;
    EXPECT_TRUE(page_.Shown(section)) << Utf8(section);
    EXPECT_FALSE(page_.Shown(warning)) << Utf8(section);
    // The page opened last has not run: its warnings stay, its grids hidden.
    EXPECT_FALSE(secondPage_.Shown(section)) << Utf8(section);
    EXPECT_TRUE(secondPage_.Shown(warning)) << Utf8(section);
  }
  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());
  EXPECT_TRUE(secondPage_.Grid(L"items").empty());

  // A run on the second page fills its own report and leaves the first's.
  ASSERT_EQ(Run(secondPage_, fixtures::kNoItems), CStatus::OK);
  EXPECT_EQ(secondPage_.Grid(L"details")[0], std::vector<std::wstring>{L"FxNoItems"});
  EXPECT_TRUE(secondPage_.Shown(L"details"));
  EXPECT_EQ(page_.Grid(L"details"), SampleDetails());
  EXPECT_EQ(page_.Grid(L"items"), SampleItems());
  EXPECT_TRUE(page_.Shown(L"details"));
  EXPECT_TRUE(page_.Shown(L"items"));

  // A failed run there hides its report alone.
  ASSERT_EQ(Run(secondPage_, fixtures::kMissing), CStatus::OK);
  EXPECT_FALSE(secondPage_.Shown(L"details"));
  EXPECT_TRUE(page_.Shown(L"details"));
}

TEST_F(TovarinPageTest, TypingAPathOnOnePageLeavesTheOtherPagesPlugin) {
  ASSERT_NO_FATAL_FAILURE(OpenSecond());
  ShowBoth(page_);
  ASSERT_EQ(Run(page_, fixtures::kSample, false), CStatus::OK);
  ASSERT_TRUE(page_.ButtonEnabled(L"unload"));

  EXPECT_EQ(secondPage_.Set(L"filepath", CValue(fixtures::kNoItems)), CStatus::OK);
  EXPECT_FALSE(secondPage_.ButtonEnabled(L"unload"));  // nothing of its own to unload
  EXPECT_TRUE(page_.Shown(L"details"));

  // Back on the first page: its plug-in is still offered and unloads.
  ASSERT_NO_FATAL_FAILURE(OpenFromCommand());
  EXPECT_TRUE(page_.ButtonEnabled(L"unload"));
  EXPECT_TRUE(page_.Shown(L"details"));
  xsisim::EnableTrace(true);
  EXPECT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_EQ(Traced(L"Application::UnloadPlugin"), std::vector<std::wstring>{SampleUnload()});
  EXPECT_FALSE(PluginLoaded(L"TovarinSample"));
  EXPECT_FALSE(page_.ButtonEnabled(L"unload"));
}

// Two pages, each with a plug-in its run left loaded: the unload button is
// the layout's, which the pages share, so an unload on one page disables it
// for both; the other page's next redraw shows its own again.
TEST_F(TovarinPageTest, EachPageRedrawsTheUnloadButtonFromItsOwnRecord) {
  ASSERT_NO_FATAL_FAILURE(OpenSecond());
  ASSERT_EQ(Run(page_, fixtures::kSample, false), CStatus::OK);
  ASSERT_EQ(Run(secondPage_, fixtures::kNoItems, false), CStatus::OK);
  ASSERT_EQ(page_.Press(L"unload"), CStatus::OK);
  ASSERT_FALSE(PluginLoaded(L"TovarinSample"));
  ASSERT_TRUE(PluginLoaded(L"FxNoItems"));
  const struct {
    const char* name;
    std::function<void()> redraw;
  } rows[] = {
      {"show_details", [&] { secondPage_.Set(L"show_details", CValue(true)); }},
      {"show_items", [&] { secondPage_.Set(L"show_items", CValue(false)); }},
      {"language", [&] { secondPage_.Set(L"language", CValue(L"JScript")); }},
  };
  for (const auto& row : rows) {
    page_.Press(L"unload");  // the shared button disabled again, by the first page
    row.redraw();
    EXPECT_TRUE(secondPage_.ButtonEnabled(L"unload")) << row.name;
  }
  EXPECT_EQ(secondPage_.Press(L"unload"), CStatus::OK);
  EXPECT_FALSE(PluginLoaded(L"FxNoItems"));
}

// One page: a refused run (an empty path) leaves the button as the run
// before it set it, enabled, though it forgot the plug-in; a redraw after it
// leaves the button so too, as that page last set it.
TEST_F(TovarinPageTest, ARedrawAfterARefusedRunLeavesTheButtonAsItWas) {
  const struct {
    const char* name;
    std::function<void()> redraw;
  } rows[] = {
      {"show_details", [&] { page_.Set(L"show_details", CValue(true)); }},
      {"show_items", [&] { page_.Set(L"show_items", CValue(false)); }},
      {"language", [&] { page_.Set(L"language", CValue(L"Python")); }},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK) << row.name;
    ASSERT_TRUE(page_.ButtonEnabled(L"unload")) << row.name;
    // The path emptied behind the page's back, as a script would: no event.
    prop_.PutParameterValue(L"filepath", CValue(L""));
    ASSERT_EQ(page_.Press(L"run"), CStatus::InvalidArgument) << row.name;
    ASSERT_TRUE(page_.ButtonEnabled(L"unload")) << row.name;
    row.redraw();
    EXPECT_TRUE(page_.ButtonEnabled(L"unload")) << row.name;
    // "unload" then finds nothing to unload, and says so by the button.
    EXPECT_EQ(page_.Press(L"unload"), CStatus::OK) << row.name;
    EXPECT_FALSE(page_.ButtonEnabled(L"unload")) << row.name;
    row.redraw();
    EXPECT_FALSE(page_.ButtonEnabled(L"unload")) << row.name;
    Application().UnloadPlugin(fixtures::kSample);
  }
}

// A record belongs to its property, not to a name: a renamed property keeps
// its own, and a new property under an old one's name starts afresh.
TEST_F(TovarinPageTest, ARecordFollowsItsPropertyNotItsName) {
  struct Row {
    const char* name;
    std::function<void(CustomProperty&)> between;
    bool keeps;
  };
  const Row rows[] = {
      {"renamed", [](CustomProperty& p) { ASSERT_EQ(p.PutName(L"Renamed"), CStatus::OK); }, true},
      {"deleted, another added under its name",
       [](CustomProperty& p) {
         ASSERT_TRUE(xsisim::DeleteProperty(p.GetRef()));
         ASSERT_TRUE(testsupport::AddProperty(L"TovarinProp", L"Tovarin").IsValid());
       },
       false},
      {"a new scene, another added under its name",
       [](CustomProperty&) {
         xsisim::NewScene();
         ASSERT_TRUE(testsupport::AddProperty(L"TovarinProp", L"Tovarin").IsValid());
       },
       false},
  };
  for (const Row& row : rows) {
    xsisim::Reset();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid()) << row.name;
    ASSERT_NO_FATAL_FAILURE(OpenFromCommand()) << row.name;
    ShowBoth();
    ASSERT_EQ(Run(fixtures::kSample, false), CStatus::OK) << row.name;
    const std::wstring fullName = prop_.GetFullName().GetWideString();
    ASSERT_NO_FATAL_FAILURE(row.between(prop_)) << row.name;

    ASSERT_NO_FATAL_FAILURE(OpenFromCommand()) << row.name;
    if (!row.keeps) {
      ASSERT_EQ(prop_.GetFullName().GetWideString(), fullName) << row.name;
      ShowBoth();
    }
    EXPECT_EQ(page_.ButtonEnabled(L"unload"), row.keeps) << row.name;
    EXPECT_EQ(page_.Shown(L"details"), row.keeps) << row.name;
    EXPECT_EQ(page_.Shown(L"warning_details"), !row.keeps) << row.name;
    xsisim::EnableTrace(true);
    xsisim::ClearTrace();
    EXPECT_EQ(page_.Press(L"unload"), CStatus::OK) << row.name;
    xsisim::EnableTrace(false);
    // Only the property that ran unloads what its run left loaded.
    EXPECT_EQ(Traced(L"Application::UnloadPlugin").size(), row.keeps ? 1u : 0u) << row.name;
    EXPECT_EQ(PluginLoaded(L"TovarinSample"), !row.keeps) << row.name;
  }
}

}  // namespace
