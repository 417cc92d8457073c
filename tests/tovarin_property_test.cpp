// TovarinProp as the host sees it: a new property's parameters and grids, its
// page layout, the page's default and offered script languages, which parts
// of the report sections show, and the end callback that frees the record.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "page.h"
#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

// The defaults of warning_details and warning_items are compared with these two strings character
// by character, so a change of wording or punctuation in the plug-in has to be made here too.
const wchar_t kWarningDetails[] = L"You need to click the run button to see the plug-in details.";
const wchar_t kWarningItems[] = L"You need to click the run button to see the plug-in items.";
// The position in this list is the row number in the details grid: row 0 is Name and row 9 is
// Categories. Both the labels read back and the traced calls are checked in this order, and the
// loops over it count to 10.
const wchar_t* const kDetailsRows[] = {
    L"Name",   L"Author", L"Major Version", L"Minor Version", L"Language",
    L"Origin", L"Help",   L"URL",           L"Email",         L"Categories"};
// As with the rows, the position is the column number, from 0 for Name to 3 for Help.
const wchar_t* const kItemsColumns[] = {L"Name", L"Type", L"Categories", L"Help"};

// Goes from the SDK handle to the host's own object behind it, for what the cases read there
// directly, such as a parameter's label and description.
std::shared_ptr<sim::PropertyObj> Obj(const CBase& property) {
  return sim::As<sim::PropertyObj>(property.GetRef(), siCustomPropertyID);
}

// Narrows wide text so that it can be streamed into test messages and so that failed comparisons
// print readable text.
std::string Utf8(const std::wstring& text) { return CString(text.c_str()).GetAsciiString(); }

// Fixture that gives each case a host with the plug-in already loaded. Cases that loop over a
// table call Restart for each row when a row must not see the record built by the one before.
class TovarinPropertyTest : public testsupport::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load();
  }
  // A fresh host with Tovarin loaded: the page's record lives as long as the
  // property item, so a case about building it needs a new load.
  void Load() {
    // A fatal failure here returns from Load only. During SetUp the framework then skips the test
    // body, but after a Restart inside a case the case carries on.
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    // Drops whatever loading wrote, so the log starts empty for the case.
    host().ClearLog();
  }
  // Reset comes first because the plug-in has to be loaded into the fresh host. Rows that need a
  // preference or a set of installed languages give it after this call and before the page opens.
  void Restart() {
    host().Reset();
    Load();
  }

  CustomProperty Add(const wchar_t* name = L"") {
    return CustomProperty(
        Application().GetActiveSceneRoot().AddProperty(L"TovarinProp", false, name).GetRef());
  }
  // Opening the page is what makes the plug-in build the layout and choose the default language,
  // so cases set paths, preferences and languages first. The null check is not fatal because the
  // fatal form cannot be used in a function that returns a value.
  sim::Page* Open(const CustomProperty& prop) {
    sim::Page* page = host().OpenPage(Obj(prop));
    EXPECT_NE(page, nullptr);
    return page;
  }
  // Looks the item up anew on each call, so it follows a reload. The result is null once the
  // plug-in is unloaded, which the unload case relies on.
  std::shared_ptr<sim::PluginItemObj> Item() { return host().FindPropertyType(L"TovarinProp"); }
  // A grid parameter's value is a reference to the grid, hence the cast before wrapping it.
  // DBL_MAX asks for the value at the current time.
  GridData Grid(const CustomProperty& prop, const wchar_t* name) {
    return GridData(static_cast<CRef>(prop.GetParameter(name).GetValue(DBL_MAX)));
  }
  // Calls one of TovarinProp's callbacks as the host does, outside any page.
  CStatus Call(const wchar_t* callback, const std::shared_ptr<sim::Object>& source) {
    auto context = std::make_shared<sim::ContextObj>();
    // The source is what the callback is to act on: the layout object for DefineLayout, the
    // plug-in item for Term.
    context->source = source;
    // The item is dereferenced without a check, so the plug-in must be loaded when this is called.
    return host().CallItem(*Item(), callback, context);
  }
};

// ---- Parameters ----------------------------------------------------------

TEST_F(TovarinPropertyTest, ANewPropertyHoldsItsTenParametersWithTheirDefaults) {
  struct Row {
    const wchar_t* name;
    CValue value;  // null for the grids
    bool grid;
  };
  // The rows stand in the order in which the property lists its parameters, since row i is
  // compared with parameter i. Moving a parameter in the definition means moving its row.
  const Row rows[] = {
      {L"filepath", CValue(L""), false},
      {L"show_details", CValue(false), false},
      {L"warning_details", CValue(kWarningDetails), false},
      {L"details", CValue(), true},
      {L"show_items", CValue(false), false},
      {L"warning_items", CValue(kWarningItems), false},
      {L"items", CValue(), true},
      {L"code", CValue(L""), false},
      {L"language", CValue(L""), false},
      {L"unload", CValue(true), false},
  };
  CustomProperty prop = Add();
  ASSERT_TRUE(prop.IsValid());
  CRefArray params = prop.GetParameters();
  // Fatal, because the loop below indexes the parameters up to 9.
  ASSERT_EQ(params.GetCount(), 10);
  for (long i = 0; i < 10; ++i) {
    const Row& row = rows[i];
    const std::string name = Utf8(row.name);
    Parameter param(params[i]);
    EXPECT_EQ(param.GetName(), CString(row.name)) << "parameter " << i;
    // Nothing is hidden before the page first opens.
    EXPECT_FALSE(param.GetCapabilityFlag(siNotInspectable)) << name;
    // A grid has no plain default to compare, so it is only checked to be a usable grid; its shape
    // and labels have a case of their own.
    if (row.grid) {
      EXPECT_TRUE(GridData(static_cast<CRef>(param.GetValue())).IsValid()) << name;
      continue;
    }
    // Strings are strings, also where empty; booleans are booleans.
    EXPECT_EQ(param.GetValue(DBL_MAX), row.value) << name;
    EXPECT_EQ(param.GetValue().GetType(), row.value.GetType()) << name;
    // Compared as a whole value, so an extra capability flag fails as much as a missing
    // siPersistable.
    EXPECT_EQ(param.GetCapabilities(), siPersistable) << name;
    auto object = Obj(prop)->Find(row.name);
    EXPECT_EQ(object->label, row.name) << name;  // the name argument is the script name
    EXPECT_TRUE(object->description.empty()) << name;
  }
}

TEST_F(TovarinPropertyTest, TheGridsAreShapedAndLabelledInOneEditBracketEach) {
  // The trace must be on before the property is added, because the grids are shaped while it is
  // being created. Switched on later, it would miss the calls compared at the end.
  host().EnableTrace(true);
  CustomProperty prop = Add();

  GridData details = Grid(prop, L"details");
  ASSERT_EQ(details.GetColumnCount(), 1);
  EXPECT_TRUE(details.GetColumnLabel(0).IsEmpty());
  ASSERT_EQ(details.GetRowCount(), 10);
  for (long row = 0; row < 10; ++row) {
    EXPECT_EQ(details.GetRowLabel(row), CString(kDetailsRows[row])) << row;
    EXPECT_TRUE(details.GetCell(0, row).IsEmpty()) << row;
  }
  GridData items = Grid(prop, L"items");
  ASSERT_EQ(items.GetColumnCount(), 4);
  for (long column = 0; column < 4; ++column)
    EXPECT_EQ(items.GetColumnLabel(column), CString(kItemsColumns[column])) << column;
  EXPECT_EQ(items.GetRowCount(), 0);  // the host's new grid; a run sets the count

  // The calls, in order: each grid shaped inside its own bracket, no cell written.
  std::vector<std::wstring> expected = {L"GridData::BeginEdit", L"GridData::PutColumnCount(1)",
                                        L"GridData::PutRowCount(10)"};
  // Row 2, for example, gives "GridData::PutRowLabel(2, Major Version)".
  for (long row = 0; row < 10; ++row)
    expected.push_back(L"GridData::PutRowLabel(" + std::to_wstring(row) + L", " +
                       kDetailsRows[row] + L")");
  // The second bracket has no PutRowCount, which matches the row count of 0 read above. An added
  // call would fail the comparison even if it left the count at 0.
  expected.insert(expected.end(),
                  {L"GridData::EndEdit", L"GridData::BeginEdit", L"GridData::PutColumnCount(4)"});
  for (long column = 0; column < 4; ++column)
    expected.push_back(L"GridData::PutColumnLabel(" + std::to_wstring(column) + L", " +
                       kItemsColumns[column] + L")");
  expected.push_back(L"GridData::EndEdit");
  std::vector<std::wstring> grids;
  // Searching backwards from position 0 can match only at the start, so this keeps the entries
  // that begin with the prefix and drops the calls on other objects.
  for (const std::wstring& e : host().TraceEntries())
    if (e.rfind(L"GridData::", 0) == 0) grids.push_back(e);
  EXPECT_EQ(grids, expected);
}

// ---- Layout --------------------------------------------------------------

using Attributes = std::vector<std::pair<const wchar_t*, CValue>>;

// One call of the layout callback; the attributes are put on the item that
// the call returns, in this order.
struct Step {
  // The name of the layout method. It selects the trace format in TraceOf and the item type in
  // TypeOf, so a new kind of call needs a look at both.
  const wchar_t* call;
  // Empty where the call takes no name, as with groups and rows; the item made by such a call is
  // expected to have an empty name too.
  const wchar_t* name;
  const wchar_t* label;
  const wchar_t* control;
  // The order counts: both the traced calls and the item's stored attributes are compared position
  // by position.
  Attributes attributes;
};

// The whole page as a list of 25 calls, from Clear to EndRow. Only the file browser's start folder
// varies with the host, so it is the one parameter. The name unload appears twice, for the check
// box and for the button beside it.
std::vector<Step> ExpectedLayout(const std::wstring& initialDir) {
  // Held as a boolean value because ExpectItems compares the kind of a value as well; the integer
  // 1 would not stand for it.
  const CValue yes(true);
  return {
      {L"Clear", L"", L"", L"", {}},
      {L"AddItem",
       L"filepath",
       L"file path",
       siControlFilePath,
       {{siUIInitialDir, CValue(initialDir.c_str())}, {siUIOpenFile, yes}}},
      {L"AddGroup", L"", L"plug-in details", L"", {}},
      {L"AddItem", L"show_details", L"show details", siControlCheck, {}},
      {L"AddItem",
       L"warning_details",
       L"warning details",
       siControlStatic,
       {{siUICX, CValue(312)}}},
      {L"AddItem",
       L"details",
       L"details",
       siControlGrid,
       {{siUIGridColumnWidths, CValue(L"90:385")},
        {siUIGridSelectionMode, CValue(2)},
        {siUINoLabel, yes}}},
      {L"EndGroup", L"", L"", L"", {}},
      {L"AddGroup", L"", L"plug-in items", L"", {}},
      {L"AddItem", L"show_items", L"show items", siControlCheck, {}},
      {L"AddItem", L"warning_items", L"warning items", siControlStatic, {{siUICX, CValue(308)}}},
      {L"AddItem",
       L"items",
       L"items",
       siControlGrid,
       {{siUIGridColumnWidths, CValue(L"1:150:125:100:99")},
        {siUIGridSelectionMode, CValue(2)},
        {siUINoLabel, yes}}},
      {L"EndGroup", L"", L"", L"", {}},
      {L"AddGroup", L"", L"script code", L"", {}},
      {L"AddItem",
       L"code",
       L"code",
       siControlTextEditor,
       {{siUICommentFont, CValue(L"Courier New")},
        {siUIFont, CValue(L"Courier New")},
        {siUIFontSize, CValue(11)},
        {siUIHeight, CValue(250)},
        {siUILineNumbering, yes},
        {siUILineWrap, yes},
        {siUINoLabel, yes}}},
      {L"AddEnumControl",
       L"language",
       L"script language",
       siControlCombo,
       {{siUILabelPercentage, CValue(70)}, {siUILabelMinPixels, CValue(120)}}},
      {L"EndGroup", L"", L"", L"", {}},
      {L"AddGroup", L"", L"unload management", L"", {}},
      {L"AddItem", L"unload", L"unload plug-in after code execution", siControlCheck, {}},
      {L"AddButton", L"unload", L"unload", L"", {{siUICX, CValue(100)}}},
      {L"EndGroup", L"", L"", L"", {}},
      {L"AddRow", L"", L"", L"", {}},
      {L"AddGroup", L"", L"", L"", {}},
      {L"EndGroup", L"", L"", L"", {}},
      {L"AddButton", L"run", L"run", L"", {{siUICX, CValue(100)}}},
      {L"EndRow", L"", L"", L"", {}},
  };
}

// The seam calls a step makes, as the host's trace writes them.
std::vector<std::wstring> TraceOf(const Step& step) {
  // Copied into a string so that the comparisons below look at the text and not at pointers.
  const std::wstring call = step.call;
  std::wstring entry = L"PPGLayout::" + call;
  if (call == L"AddItem")
    entry += L"(" + std::wstring(step.name) + L", " + step.label + L", " + step.control + L")";
  else if (call == L"AddEnumControl")
    entry += L"(" + std::wstring(step.name) + L", 0, " + step.label + L", " + step.control + L")";
  else if (call == L"AddButton")
    entry += L"(" + std::wstring(step.name) + L", " + step.label + L")";
  else if (call == L"AddGroup")
    entry += L"(" + std::wstring(step.label) + L", true, 0)";  // every group: flag true, width 0
  // The call on the layout comes first and the attributes follow, since they are put on the item
  // it returns. Clear, EndGroup, AddRow and EndRow keep the bare method name, without parentheses.
  std::vector<std::wstring> out{entry};
  // A width of 312 on warning_details becomes a PutAttribute entry that ends in ", 312)", as
  // numbers are written through their text form.
  for (const auto& [name, value] : step.attributes)
    out.push_back(L"PPGItem::PutAttribute(" + std::wstring(step.name) + L", " + name + L", " +
                  value.GetAsText().GetWideString() + L")");
  return out;
}

// AddItem and AddEnumControl both fall through to the last line, as each shows a parameter. Clear
// would land there too, but ExpectItems starts after it.
siPPGItemType TypeOf(const std::wstring& call) {
  if (call == L"AddButton") return siItemButton;
  if (call == L"AddGroup") return siItemGroup;
  if (call == L"EndGroup") return siItemGroupEnd;
  if (call == L"AddRow") return siItemRow;
  if (call == L"EndRow") return siItemRowEnd;
  return siItemParameter;
}

// The layout's items against the steps (all but Clear make one item each).
void ExpectItems(const sim::LayoutObj& layout, const std::vector<Step>& steps) {
  // With the 25 steps of the full page this asks for 24 items. It is fatal because the loop
  // indexes the items by step.
  ASSERT_EQ(layout.items.size(), steps.size() - 1);
  // Starts at 1 to pass over Clear, so step i belongs to item i - 1.
  for (size_t i = 1; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const sim::PPGItemObj& item = *layout.items[i - 1];
    // Steps are numbered from 1 in messages, with Clear as step 1; the file path item, at i = 1,
    // is reported as "step 2 AddItem".
    const std::string where = "step " + std::to_string(i + 1) + " " + Utf8(step.call);
    EXPECT_EQ(item.itemType, TypeOf(step.call)) << where;
    EXPECT_EQ(Utf8(item.name), Utf8(step.name)) << where;
    EXPECT_EQ(Utf8(item.label), Utf8(step.label)) << where;
    EXPECT_EQ(Utf8(item.controlType), Utf8(step.control)) << where;
    // Guards the inner loop, which reads both attribute lists with one index.
    ASSERT_EQ(item.attributes.size(), step.attributes.size()) << where;
    for (size_t a = 0; a < step.attributes.size(); ++a) {
      EXPECT_EQ(Utf8(item.attributes[a].first), Utf8(step.attributes[a].first)) << where;
      // Same value and same kind: numbers are integers, true a boolean.
      EXPECT_EQ(item.attributes[a].second, step.attributes[a].second)
          << where << " " << Utf8(step.attributes[a].first);
    }
  }
}

TEST_F(TovarinPropertyTest, TheLayoutIsBuiltAsAWholeFromAClearedLayout) {
  // The factory and user folders differ on purpose: a start folder built from the factory path
  // would not match the one expected below.
  host().SetInstallationPath(siFactoryPath, L"/factory");
  host().SetInstallationPath(siUserPath, L"/users/me");
  const std::vector<Step> steps = ExpectedLayout(L"/users/me/Application/Plugins");
  CustomProperty prop = Add();
  // Taken once and kept, so that the direct builds and the later page openings are all checked on
  // the same layout object.
  std::shared_ptr<sim::LayoutObj> layout = Item()->layout;

  host().EnableTrace(true);
  for (int build = 1; build <= 2; ++build) {
    // Cleared for each build, so the second one is compared with one full set of calls and not
    // with two.
    host().ClearTrace();
    ASSERT_EQ(Call(L"DefineLayout", layout), CStatus::OK) << build;
    std::vector<std::wstring> expected;
    for (const Step& step : steps) {
      std::vector<std::wstring> calls = TraceOf(step);
      expected.insert(expected.end(), calls.begin(), calls.end());
    }
    std::vector<std::wstring> actual;
    for (const std::wstring& e : host().TraceEntries())
      if (e.rfind(L"PPGLayout::", 0) == 0 || e.rfind(L"PPGItem::", 0) == 0) actual.push_back(e);
    EXPECT_EQ(actual, expected) << "build " << build;
    // A second build gives the same page, not two copies.
    ExpectItems(*layout, steps);
    // The combo starts without entries.
    EXPECT_EQ(prop.GetPPGLayout().GetItem(L"language").GetUIItems().GetCount(), 0) << build;
  }

  // Opening the page twice also builds it twice, into one page.
  Open(prop);
  // The layout already holds both direct builds and one opening. If Clear did not empty it, the
  // items would pile up instead of staying at 24.
  Open(prop);
  EXPECT_EQ(layout->items.size(), steps.size() - 1);
}

TEST_F(TovarinPropertyTest, TheFileBrowserStartsInTheUserPluginFolderAsGiven) {
  struct Row {
    const wchar_t* userPath;
    const wchar_t* initialDir;
  };
  const Row rows[] = {
      {L"/users/me", L"/users/me/Application/Plugins"},
      {L"/users/me/", L"/users/me//Application/Plugins"},  // nothing removed
      {L"/no/such/folder", L"/no/such/folder/Application/Plugins"},
      {L"", L"/Application/Plugins"},
  };
  // One property serves all rows, because each opening builds the layout again and so picks up the
  // path set just before it.
  CustomProperty prop = Add();
  for (const Row& row : rows) {
    host().SetInstallationPath(siUserPath, row.userPath);
    Open(prop);
    EXPECT_EQ(prop.GetPPGLayout().GetItem(L"filepath").GetAttribute(siUIInitialDir),
              CValue(row.initialDir))
        << Utf8(row.userPath);
  }
}

// ---- Script languages ----------------------------------------------------

TEST_F(TovarinPropertyTest, TheDefaultLanguageComesFromThePreference) {
  struct Row {
    const char* name;
    CValue preference;  // empty: not set
    const wchar_t* language;
  };
  // The match is on the exact preference text. Five of the rows end at VBScript because nothing
  // matched, among them the label the combo itself shows for Python: the preference has to name
  // the engine instead.
  const Row rows[] = {
      {"JScript", CValue(L"JScript Language"), L"JScript"},
      {"VBScript", CValue(L"VB Script Language"), L"VBScript"},
      {"PerlScript", CValue(L"PerlScript Language"), L"PerlScript"},
      {"Python engine", CValue(L"Python ActiveX Scripting Engine"), L"Python"},
      {"Python's combo label", CValue(L"Python ActiveX Scripting Language"), L"VBScript"},
      {"bare name", CValue(L"JScript"), L"VBScript"},
      {"other letter case", CValue(L"jscript language"), L"VBScript"},
      {"not a text", CValue(1), L"VBScript"},
      {"not set", CValue(), L"VBScript"},
  };
  for (const Row& row : rows) {
    Restart();
    // Set before the page opens, as the language is chosen then. The last row's empty value leaves
    // the preference unset.
    if (!row.preference.IsEmpty()) host().SetPreference(L"scripting.language", row.preference);
    CustomProperty prop = Add();
    EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L""))
        << row.name;  // until the page opens
    Open(prop);
    EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(row.language)) << row.name;
    // The code editor's language attribute has to agree with the parameter, so both are checked
    // after the same opening.
    EXPECT_EQ(prop.GetPPGLayout().GetItem(L"code").GetAttribute(siUILanguage), CValue(row.language))
        << row.name;
  }
}

TEST_F(TovarinPropertyTest, TheComboOffersTheInstalledLanguagesInItsOrder) {
  struct Row {
    const char* name;
    std::vector<std::wstring> installed;
    std::vector<const wchar_t*> entries;
  };
  // Entries come in pairs, the label shown and then the value stored. In the row with all four the
  // languages are installed in reverse, yet JScript still comes first, so the order is the page's
  // own. Ruby is installed but gets no entry.
  const Row rows[] = {
      {"none", {}, {}},
      {"only Python", {L"Python"}, {L"Python ActiveX Scripting Language", L"Python"}},
      {"all four",
       {L"Python", L"PerlScript", L"VBScript", L"JScript"},
       {L"JScript Language", L"JScript", L"VB Script Language", L"VBScript", L"PerlScript Language",
        L"PerlScript", L"Python ActiveX Scripting Language", L"Python"}},
      {"not offered by the page", {L"Ruby", L"VBScript"}, {L"VB Script Language", L"VBScript"}},
  };
  for (const Row& row : rows) {
    Restart();
    host().SetInstalledLanguages(row.installed);
    CustomProperty prop = Add();
    Open(prop);
    CValueArray expected;
    for (const wchar_t* entry : row.entries) expected.Add(CValue(entry));
    // Read only after Open, because the layout itself starts the combo empty.
    CValueArray entries = prop.GetPPGLayout().GetItem(L"language").GetUIItems();
    EXPECT_EQ(entries.GetCount(), expected.GetCount()) << row.name;
    EXPECT_EQ(entries, expected) << row.name;
  }
}

TEST_F(TovarinPropertyTest, TheDefaultLanguageNeedNotBeOffered) {
  Restart();
  host().SetInstalledLanguages({L"Python"});
  host().SetPreference(L"scripting.language", CValue(L"JScript Language"));
  CustomProperty prop = Add();
  sim::Page* page = Open(prop);
  EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L"JScript"));
  // Two entries are one language: the label and the value for Python.
  EXPECT_EQ(prop.GetPPGLayout().GetItem(L"language").GetUIItems().GetCount(), 2);
  // The page still shows the chosen value and marks it as missing from the list; it is not
  // replaced by an offered one.
  EXPECT_NE(page->Render().find(L"script language: JScript  (not among the entries)"),
            std::wstring::npos);
}

// ---- Report sections -----------------------------------------------------

TEST_F(TovarinPropertyTest, EachSectionShowsItsWarningItsGridOrNothing) {
  // Tells how many times the run button is pressed and with what: not at all, once with the sample
  // file, or once with the sample and then once with a missing file.
  enum Run { kNoRun, kFound, kFoundThenNotFound };
  struct Row {
    const char* name;
    bool showDetails, showItems;
    Run run;
    // True sets the switches only after the run, which shows that a result is kept while its
    // section is hidden.
    bool switchesAfterRun;
    // Shown: warning_details, details, warning_items, items.
    bool shown[4];
  };
  // A section that is switched off shows neither part. Switched on, it shows its grid if the
  // latest run found the plug-in and its warning otherwise, so a failed run brings the warning
  // back after an earlier success.
  const Row rows[] = {
      {"a new page", false, false, kNoRun, false, {false, false, false, false}},
      {"details on, no run", true, false, kNoRun, false, {true, false, false, false}},
      {"items on, no run", false, true, kNoRun, false, {false, false, true, false}},
      {"both on, no run", true, true, kNoRun, false, {true, false, true, false}},
      {"both on, found", true, true, kFound, false, {false, true, false, true}},
      {"details on, found", true, false, kFound, false, {false, true, false, false}},
      {"both off, found", false, false, kFound, false, {false, false, false, false}},
      {"switched on after the run", true, true, kFound, true, {false, true, false, true}},
      {"found, then not found", true, true, kFoundThenNotFound, false, {true, false, true, false}},
  };
  // Must keep the order of the shown array in Row, since both are read with the same index.
  const wchar_t* const shownNames[] = {L"warning_details", L"details", L"warning_items", L"items"};
  for (const Row& row : rows) {
    Restart();
    // A fresh load for each row, so that no row starts with the result of an earlier run.
    sim::Page* page = Open(Add());
    auto switches = [&] {
      page->Set(L"show_details", CValue(row.showDetails));
      page->Set(L"show_items", CValue(row.showItems));
    };
    if (!row.switchesAfterRun) switches();
    // kFoundThenNotFound comes through here as well, so its successful run is done before the
    // failing one below.
    if (row.run != kNoRun) {
      page->Set(L"filepath", CValue(fixtures::kSample));
      page->Press(L"run");
    }
    if (row.run == kFoundThenNotFound) {
      page->Set(L"filepath", CValue(fixtures::kMissing));
      page->Press(L"run");
    }
    if (row.switchesAfterRun) switches();
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(page->Shown(shownNames[i]), row.shown[i])
          << row.name << ": " << Utf8(shownNames[i]);
    // The switches themselves and the other controls always show.
    for (const wchar_t* name :
         {L"filepath", L"show_details", L"show_items", L"code", L"language", L"unload"})
      EXPECT_TRUE(page->Shown(name)) << row.name << ": " << Utf8(name);
  }
}

// ---- The end callback ----------------------------------------------------

TEST_F(TovarinPropertyTest, TermFreesTheRecordOnceAndASecondTermIsHarmless) {
  CustomProperty prop = Add();
  Open(prop);
  std::shared_ptr<sim::PluginItemObj> item = Item();
  // Makes sure there is a record to free; without one the loop would only show that Term copes
  // with nothing.
  ASSERT_NE(static_cast<void*>(item->userData), nullptr);

  // The first round frees the record, and the second meets the null pointer left by the first. The
  // shared pointer to the item is held throughout, so both rounds look at the same stored value.
  for (int term = 1; term <= 2; ++term) {
    EXPECT_EQ(Call(L"Term", item), CStatus::OK) << term;
    // A null pointer stored, never a dangling address.
    EXPECT_EQ(item->userData.GetType(), CValue::siPtr) << term;
    EXPECT_EQ(static_cast<void*>(item->userData), nullptr) << term;
  }
  // The next page-open event builds a new record, from the preference again.
  host().SetPreference(L"scripting.language", CValue(L"JScript Language"));
  // The first opening was made before this case set a preference. JScript showing up now means
  // that the preference was read again and not taken from the freed record.
  sim::Page* page = Open(prop);
  EXPECT_NE(static_cast<void*>(item->userData), nullptr);
  EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L"JScript"));
  EXPECT_EQ(page->Press(L"unload"), CStatus::OK);  // the new record serves
}

// No page is opened here, so no record is ever built. The first Term finds the user data as the
// load left it, and the second finds what the first stored.
TEST_F(TovarinPropertyTest, TermWithoutARecordFreesNothing) {
  EXPECT_EQ(Call(L"Term", Item()), CStatus::OK);
  EXPECT_EQ(static_cast<void*>(Item()->userData), nullptr);
  EXPECT_EQ(Call(L"Term", Item()), CStatus::OK);
}

TEST_F(TovarinPropertyTest, UnloadingEndsTheRecordEveryTime) {
  // Each unload runs Term on the record of that load; a new load starts with none.
  for (int load = 1; load <= 2; ++load) {
    // SetUp did the load for the first round. The second uses Load and not Restart, so the plug-in
    // comes back into the same host it was just unloaded from.
    if (load > 1) Load();
    CustomProperty prop = Add();
    Open(prop);
    // Needed so that the unload below really has a record to end.
    ASSERT_NE(static_cast<void*>(Item()->userData), nullptr) << load;
    ASSERT_EQ(Application().UnloadPlugin(fixtures::kTovarin), CStatus::OK) << load;
    // The property type has to go with the plug-in; the lookup returns null instead of an item
    // left over from the old load.
    EXPECT_FALSE(Item()) << load;
    EXPECT_TRUE(host().Plugins().empty()) << load;
  }
  // Unloading when nothing is loaded is refused, and harmless.
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kTovarin), CStatus::Fail);
}

}  // namespace
