// TovarinProp as the host sees it: a new property's parameters and grids, its
// page layout, the page's default and offered script languages, which parts
// of the report sections show, and the end callback that frees the record.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

// Both texts are compared with the parameters' default values and appear again, wrapped to the box
// width, in kWarningsPage. A change of wording has to be made in both places.
const wchar_t kWarningDetails[] = L"You need to click the run button to see the plug-in details.";
const wchar_t kWarningItems[] = L"You need to click the run button to see the plug-in items.";
// The position in the array is the row number in the details grid: 0 is Name, 5 is Origin, 9 is
// Categories. The loops and the expected row count spell the ten out as a literal, so a new row
// changes those too.
const wchar_t* const kDetailsRows[] = {
    L"Name",   L"Author", L"Major Version", L"Minor Version", L"Language",
    L"Origin", L"Help",   L"URL",           L"Email",         L"Categories"};
const wchar_t* const kItemsColumns[] = {L"Name", L"Type", L"Categories", L"Help"};

using testsupport::Traced;
using xsisim::Utf8;

// Each case starts with Tovarin loaded but no property and no page. The helpers are static because
// the state they act on belongs to the simulated host, not to the fixture object.
class TovarinPropertyTest : public testsupport::HostTest {
 protected:
  // A failed ASSERT in Load leaves just Load itself. The wrapper turns that into a failure of
  // SetUp, so googletest skips the case instead of running it without the plug-in.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Load());
  }
  // A fresh host with Tovarin loaded: the page's record lives as long as the
  // property item, so a case about building it needs a new load.
  static void Load() {
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    xsisim::ClearLog();
  }
  // Host settings such as installed languages and preferences are set after this call in the cases
  // below, and before the first page opens, so that the new record is built from them.
  static void Restart() {
    xsisim::Reset();
    ASSERT_NO_FATAL_FAILURE(Load());
  }
  // The folders and languages the page's expected text is written for; set
  // before the first page opens, which reads them.
  static void AsTheUserSeesIt() {
    // The user folder comes back in ExpectedItems as "/users/me/Application/Plugins", and the
    // single language gives the combo its one entry in kNewPage. Changing a value here changes
    // those expectations.
    xsisim::SetInstallationPath(siFactoryPath, L"/factory");
    xsisim::SetInstallationPath(siUserPath, L"/users/me");
    xsisim::SetInstalledLanguages({L"VBScript"});
  }

  // With the default empty name the property comes out as Scene_Root.TovarinProp, which is the
  // heading that kNewPage and kWarningsPage expect.
  static CustomProperty Add(const wchar_t* name = L"") {
    return testsupport::AddProperty(L"TovarinProp", name);
  }
  // Looked up again on each call, since the type goes away with the plug-in: after an unload the
  // result is invalid, and a later load registers a new one.
  static CRef Item() { return xsisim::FindPropertyType(L"TovarinProp"); }
  // What the type's callbacks share, as a context of the type reads it.
  static CValue UserData() {
    // Starts as a string so that a read that never happened can't pass for a stored null pointer:
    // the callers check for the type siPtr, which this text doesn't have.
    CValue data(L"not read");
    xsisim::WithContext(Item(), {Item(), {}, {}},
                        [&](const CRef& context) { data = Context(context).GetUserData(); });
    return data;
  }
  static GridData Grid(const CustomProperty& prop, const wchar_t* name) {
    // The parameter's value holds a reference to the grid object, so it has to be cast back to
    // CRef before GridData can be built on it.
    return GridData(static_cast<CRef>(prop.GetParameter(name).GetValue(DBL_MAX)));
  }
  // Calls one of TovarinProp's callbacks as the host does, outside any page.
  static CStatus Call(const wchar_t* callback, const CRef& source) {
    // The callback gets the source and nothing else; the other two context fields stay empty. For
    // Term the source is the property item itself.
    xsisim::ItemContext context{source, {}, {}};
    return xsisim::CallItem(Item(), callback, context);
  }
};

// ---- Parameters ----------------------------------------------------------

TEST_F(TovarinPropertyTest, ANewPropertyHoldsItsTenParametersWithTheirDefaults) {
  struct Row {
    const wchar_t* name;
    // The kind counts as well as the content: CValue(L"") is a string with no characters, while
    // CValue() is no value at all and stands here for the grids.
    CValue value;  // null for the grids
    bool grid;
  };
  // The order is part of the expectation, because row i is compared with the host's parameter i.
  // Inserting a parameter in the middle shifts the rows after it.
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
  // Fatal on purpose: the loop below indexes ten parameters and ten rows, so it must not start
  // with another count.
  ASSERT_EQ(params.GetCount(), 10);
  for (long i = 0; i < 10; ++i) {
    const Row& row = rows[i];
    const std::string name = Utf8(row.name);
    Parameter param(params[i]);
    EXPECT_EQ(param.GetName(), CString(row.name)) << "parameter " << i;
    // Nothing is hidden before the page first opens.
    EXPECT_FALSE(param.GetCapabilityFlag(siNotInspectable)) << name;
    // A grid has no plain default to compare, so it is enough that the value refers to a valid
    // grid. The checks after this block, capabilities and label included, cover the other eight
    // parameters.
    if (row.grid) {
      EXPECT_TRUE(GridData(static_cast<CRef>(param.GetValue())).IsValid()) << name;
      continue;
    }
    // Strings are strings, also where empty; booleans are booleans.
    EXPECT_EQ(param.GetValue(DBL_MAX), row.value) << name;
    EXPECT_EQ(param.GetValue().GetType(), row.value.GetType()) << name;
    // Compares the whole set of flags, not one bit, so an extra capability fails here just as a
    // missing one does.
    EXPECT_EQ(param.GetCapabilities(), siPersistable) << name;
    const xsisim::ParameterText text = xsisim::DescribeParameter(param.GetRef());
    EXPECT_EQ(text.label, row.name) << name;  // the name argument is the script name
    EXPECT_TRUE(text.description.empty()) << name;
  }
}

TEST_F(TovarinPropertyTest, TheGridsAreShapedAndLabelledInOneEditBracketEach) {
  // Tracing has to be on before the property is added, because the grids are shaped while it is
  // being defined. The reads that follow leave the trace as it was: the expected list at the end
  // holds nothing but edit brackets and put calls.
  xsisim::EnableTrace(true);
  CustomProperty prop = Add();

  GridData details = Grid(prop, L"details");
  ASSERT_EQ(details.GetColumnCount(), 1);
  EXPECT_TRUE(details.GetColumnLabel(0).IsEmpty());
  ASSERT_EQ(details.GetRowCount(), 10);
  for (long row = 0; row < 10; ++row) {
    EXPECT_EQ(details.GetRowLabel(row), CString(kDetailsRows[row])) << row;
    // The column comes first and the row second, so GetCell(0, 5) is the value beside the label
    // Origin.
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
  // Gives PutRowLabel(0, Name) up to PutRowLabel(9, Categories). With the brackets, the counts and
  // the four column labels, the full list has 3 + 10 + 3 + 4 + 1 = 21 calls. No row count is
  // expected for the items grid, which is why it still has 0 rows above.
  for (long row = 0; row < 10; ++row)
    expected.push_back(L"GridData::PutRowLabel(" + std::to_wstring(row) + L", " +
                       kDetailsRows[row] + L")");
  expected.insert(expected.end(),
                  {L"GridData::EndEdit", L"GridData::BeginEdit", L"GridData::PutColumnCount(4)"});
  for (long column = 0; column < 4; ++column)
    expected.push_back(L"GridData::PutColumnLabel(" + std::to_wstring(column) + L", " +
                       kItemsColumns[column] + L")");
  expected.push_back(L"GridData::EndEdit");
  EXPECT_EQ(Traced(L"GridData::"), expected);
}

// ---- Layout --------------------------------------------------------------

// A new property's page as the user sees it, with the user folder at
// /users/me and VBScript the one language installed: the sections in their
// framed groups, each control with its label, the grids and warnings hidden
// until their show switches are ticked, "unload" disabled, "run" in the last
// row.
const wchar_t kNewPage[] =
    L"Scene_Root.TovarinProp [TovarinProp]\n"
    L"====================================\n"
    L"file path: (empty)\n"
    L"+- plug-in details -----------------------+\n"
    L"| [ ] show details                        |\n"
    L"+-----------------------------------------+\n"
    L"+- plug-in items -------------------------+\n"
    L"| [ ] show items                          |\n"
    L"+-----------------------------------------+\n"
    L"+- script code ---------------------------+\n"
    L"| code editor (VBScript):                 |\n"
    L"|   (empty)                               |\n"
    L"| script language: VBScript               |\n"
    L"|   (*) VB Script Language [VBScript]     |\n"
    L"+-----------------------------------------+\n"
    L"+- unload management ---------------------+\n"
    L"| [x] unload plug-in after code execution |\n"
    L"| [  unload   ] (disabled)                |\n"
    L"+-----------------------------------------+\n"
    L"                      [    run    ]\n";

// The same page with both show switches ticked before any run: each section
// shows its warning text.
const wchar_t kWarningsPage[] =
    L"Scene_Root.TovarinProp [TovarinProp]\n"
    L"====================================\n"
    L"file path: (empty)\n"
    L"+- plug-in details -----------------------+\n"
    L"| [x] show details                        |\n"
    L"| You need to click the run button to see |\n"
    L"| the plug-in details.                    |\n"
    L"+-----------------------------------------+\n"
    L"+- plug-in items -------------------------+\n"
    L"| [x] show items                          |\n"
    L"| You need to click the run button to see |\n"
    L"| the plug-in items.                      |\n"
    L"+-----------------------------------------+\n"
    L"+- script code ---------------------------+\n"
    L"| code editor (VBScript):                 |\n"
    L"|   (empty)                               |\n"
    L"| script language: VBScript               |\n"
    L"|   (*) VB Script Language [VBScript]     |\n"
    L"+-----------------------------------------+\n"
    L"+- unload management ---------------------+\n"
    L"| [x] unload plug-in after code execution |\n"
    L"| [  unload   ] (disabled)                |\n"
    L"+-----------------------------------------+\n"
    L"                      [    run    ]\n";

// What the page text does not tell: each control's kind and the attributes
// the application draws it with (widths, fonts, the file browser's start).
struct ItemRow {
  const wchar_t* name;
  // Needed beside the name, because "unload" names two things on the page: the check box, which is
  // a parameter, and the button.
  siPPGItemType type;
  const wchar_t* control;
  // Just the attributes listed are compared, in no particular order; others on the item go
  // unnoticed here and are caught by the call list further down. An empty CValue means that the
  // attribute must not be set, as with ButtonDisable on "run".
  std::vector<std::pair<const wchar_t*, CValue>> attributes;
};

// The values hold for a page opened after AsTheUserSeesIt, since the file browser's folder and the
// editor's language depend on the host's settings.
std::vector<ItemRow> ExpectedItems() {
  const CValue yes(true);
  return {
      {L"filepath",
       siItemParameter,
       siControlFilePath,
       {{siUIInitialDir, CValue(L"/users/me/Application/Plugins")}, {siUIOpenFile, yes}}},
      {L"show_details", siItemParameter, siControlCheck, {}},
      {L"warning_details", siItemParameter, siControlStatic, {{siUICX, CValue(312)}}},
      {L"details",
       siItemParameter,
       siControlGrid,
       {{siUIGridColumnWidths, CValue(L"90:385")},
        {siUIGridSelectionMode, CValue(2)},
        {siUINoLabel, yes}}},
      {L"show_items", siItemParameter, siControlCheck, {}},
      {L"warning_items", siItemParameter, siControlStatic, {{siUICX, CValue(308)}}},
      {L"items",
       siItemParameter,
       siControlGrid,
       {{siUIGridColumnWidths, CValue(L"1:150:125:100:99")},
        {siUIGridSelectionMode, CValue(2)},
        {siUINoLabel, yes}}},
      {L"code",
       siItemParameter,
       siControlTextEditor,
       {{siUICommentFont, CValue(L"Courier New")},
        {siUIFont, CValue(L"Courier New")},
        {siUIFontSize, CValue(11)},
        {siUIHeight, CValue(250)},
        {siUILineNumbering, yes},
        {siUILineWrap, yes},
        {siUINoLabel, yes},
        {siUILanguage, CValue(L"VBScript")}}},
      {L"language",
       siItemParameter,
       siControlCombo,
       {{siUILabelPercentage, CValue(70)}, {siUILabelMinPixels, CValue(120)}}},
      {L"unload", siItemParameter, siControlCheck, {}},
      // A new page has no plug-in to unload; "run" is always there to press.
      {L"unload", siItemButton, L"", {{siUICX, CValue(100)}, {siUIButtonDisable, yes}}},
      {L"run", siItemButton, L"", {{siUICX, CValue(100)}, {siUIButtonDisable, CValue()}}},
  };
}

// The layout's first item of that name and kind; an invalid item when none.
PPGItem FindItem(const PPGLayout& layout, const wchar_t* name, siPPGItemType type) {
  for (long i = 0; i < layout.GetCount(); ++i) {
    PPGItem item = layout.GetItem(i);
    // The type is compared too, so a search for the "unload" button passes over the check box of
    // the same name, which comes first in the layout. Both names are compared as text through
    // CString, not as pointers.
    if (item.GetType() == type && item.GetName() == CString(name)) return item;
  }
  return PPGItem();
}

TEST_F(TovarinPropertyTest, ANewPageShowsEachSectionInItsGroup) {
  AsTheUserSeesIt();
  CustomProperty prop = Add();
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  // Both sides are turned into UTF-8 so that a mismatch prints as a readable page instead of as
  // wide-character data.
  EXPECT_EQ(Utf8(page.Render()), Utf8(kNewPage));
  EXPECT_FALSE(page.ButtonEnabled(L"unload"));
  EXPECT_TRUE(page.ButtonEnabled(L"run"));

  // Ticking the boxes goes through the page, so its change events run and the sections are
  // updated. With no run before, there is no report to show and both sections fall back to their
  // warnings.
  page.Set(L"show_details", CValue(true));
  page.Set(L"show_items", CValue(true));
  EXPECT_EQ(Utf8(page.Render()), Utf8(kWarningsPage));
}

TEST_F(TovarinPropertyTest, EachControlHasItsKindWidthsAndFonts) {
  AsTheUserSeesIt();
  CustomProperty prop = Add();
  // Opening the page is needed, not just building the layout: the calls DefineLayout makes, listed
  // in a later case, include neither the Language attribute of "code" nor ButtonDisable on
  // "unload". Those two are set when the page opens.
  ASSERT_TRUE(xsisim::Page::Open(prop.GetRef()));
  const PPGLayout layout = prop.GetPPGLayout();
  for (const ItemRow& row : ExpectedItems()) {
    const std::string where = Utf8(row.name) + (row.type == siItemButton ? " button" : "");
    const PPGItem item = FindItem(layout, row.name, row.type);
    // Fatal, because FindItem returns an invalid item when nothing matches and the lines below
    // read from it.
    ASSERT_TRUE(item.IsValid()) << where;
    EXPECT_EQ(item.GetControlType(), CString(row.control)) << where;
    // Same value and same kind: numbers are integers, true a boolean.
    for (const auto& [name, value] : row.attributes)
      EXPECT_EQ(item.GetAttribute(name), value) << where << " " << Utf8(name);
  }
}

TEST_F(TovarinPropertyTest, TheLayoutIsBuiltAsAWholeFromAClearedLayout) {
  AsTheUserSeesIt();
  CustomProperty prop = Add();
  // Taken once and used throughout: the same handle shows the result of the direct builds here and
  // of the page openings at the end.
  PPGLayout layout = prop.GetPPGLayout();
  ASSERT_TRUE(layout.IsValid());
  long items = 0;
  // The first round records the count and the second must match it. If the layout weren't cleared
  // first, the second build would add its items to the old ones and the count would double.
  for (int build = 1; build <= 2; ++build) {
    xsisim::ItemContext context{layout.GetRef(), {}, {}};
    // DefineLayout is called without a page, so no page-open event runs. That is why the language
    // combo is still empty after it; its entries arrive when a page opens.
    ASSERT_EQ(xsisim::CallItem(Item(), L"DefineLayout", context), CStatus::OK) << build;
    if (build == 1) items = layout.GetCount();
    // A second build gives the same page, not two copies.
    EXPECT_EQ(layout.GetCount(), items) << build;
    // The combo starts without entries.
    EXPECT_EQ(layout.GetItem(L"language").GetUIItems().GetCount(), 0) << build;
  }
  // Without this, two builds that both produced nothing would compare equal, 0 with 0, and the
  // loop would pass.
  EXPECT_GT(items, 0);

  // Opening the page twice also builds it twice, into the one page.
  ASSERT_TRUE(xsisim::Page::Open(prop.GetRef()));
  const xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  EXPECT_EQ(layout.GetCount(), items);
  EXPECT_EQ(Utf8(page.Render()), Utf8(kNewPage));
}

// Every layout call with its values and their kinds, in order: a changed
// flag, width, attribute, kind, spacer or count shows here.
TEST_F(TovarinPropertyTest, TheLayoutCallsAreMadeWithTheirValuesInOrder) {
  // A folder of its own, so the InitialDir line below can come from this setting alone: the path
  // followed by "/Application/Plugins".
  xsisim::SetInstallationPath(siUserPath, L"/home/user/.xsisim");
  CustomProperty prop = Add();
  PPGLayout layout = prop.GetPPGLayout();
  // Switched on and cleared after the property has been added, so the calls that define its
  // parameters and shape its grids stay out of the list.
  xsisim::EnableTrace(true);
  xsisim::ClearTrace();
  xsisim::ItemContext context{layout.GetRef(), {}, {}};
  ASSERT_EQ(xsisim::CallItem(Item(), L"DefineLayout", context), CStatus::OK);
  xsisim::EnableTrace(false);
  // Text values are in quotes and numbers are bare, so 312 written as a string would fail. The
  // groups, the row and their ends must pair up in this order. The folder is asked for between
  // adding the file path item and setting its attribute.
  const std::vector<std::wstring> expected = {
      L"PPGLayout::Clear",
      L"PPGLayout::AddItem(filepath, file path, FilePath)",
      L"Application::GetInstallationPath",
      L"PPGItem::PutAttribute(filepath, InitialDir, \"/home/user/.xsisim/Application/Plugins\")",
      L"PPGItem::PutAttribute(filepath, OpenFile, true)",
      L"PPGLayout::AddGroup(plug-in details, true, 0)",
      L"PPGLayout::AddItem(show_details, show details, Check)",
      L"PPGLayout::AddItem(warning_details, warning details, Static)",
      L"PPGItem::PutAttribute(warning_details, CX, 312)",
      L"PPGLayout::AddItem(details, details, Grid)",
      L"PPGItem::PutAttribute(details, GridColumnWidths, \"90:385\")",
      L"PPGItem::PutAttribute(details, GridSelectionMode, 2)",
      L"PPGItem::PutAttribute(details, NoLabel, true)",
      L"PPGLayout::EndGroup",
      L"PPGLayout::AddGroup(plug-in items, true, 0)",
      L"PPGLayout::AddItem(show_items, show items, Check)",
      L"PPGLayout::AddItem(warning_items, warning items, Static)",
      L"PPGItem::PutAttribute(warning_items, CX, 308)",
      L"PPGLayout::AddItem(items, items, Grid)",
      L"PPGItem::PutAttribute(items, GridColumnWidths, \"1:150:125:100:99\")",
      L"PPGItem::PutAttribute(items, GridSelectionMode, 2)",
      L"PPGItem::PutAttribute(items, NoLabel, true)",
      L"PPGLayout::EndGroup",
      L"PPGLayout::AddGroup(script code, true, 0)",
      L"PPGLayout::AddItem(code, code, TextEditor)",
      L"PPGItem::PutAttribute(code, CommentFont, \"Courier New\")",
      L"PPGItem::PutAttribute(code, Font, \"Courier New\")",
      L"PPGItem::PutAttribute(code, FontSize, 11)",
      L"PPGItem::PutAttribute(code, Height, 250)",
      L"PPGItem::PutAttribute(code, LineNumbering, true)",
      L"PPGItem::PutAttribute(code, LineWrap, true)",
      L"PPGItem::PutAttribute(code, NoLabel, true)",
      L"PPGLayout::AddEnumControl(language, 0, script language, Combo)",
      L"PPGItem::PutAttribute(language, LabelPercentage, 70)",
      L"PPGItem::PutAttribute(language, LabelMinPixels, 120)",
      L"PPGLayout::EndGroup",
      L"PPGLayout::AddGroup(unload management, true, 0)",
      L"PPGLayout::AddItem(unload, unload plug-in after code execution, Check)",
      L"PPGLayout::AddButton(unload, unload)",
      L"PPGItem::PutAttribute(unload, CX, 100)",
      L"PPGLayout::EndGroup",
      L"PPGLayout::AddRow",
      L"PPGLayout::AddGroup(, true, 0)",
      L"PPGLayout::EndGroup",
      L"PPGLayout::AddButton(run, run)",
      L"PPGItem::PutAttribute(run, CX, 100)",
      L"PPGLayout::EndRow",
  };
  // The three prefixes pick the layout calls, the item calls and the folder query out of the trace
  // and keep their order among each other. Calls outside these prefixes don't affect the case.
  EXPECT_EQ(
      testsupport::Traced({L"PPGLayout::", L"PPGItem::", L"Application::GetInstallationPath"}),
      expected);
}

// Opening the page runs InspectObj with the property first and four empty
// arguments after it, as the command builds them.
TEST_F(TovarinPropertyTest, OpeningThePageRunsInspectObjWithFiveArguments) {
  // SetUp has already loaded Tovarin, so a second load may or may not give a valid result. Either
  // is accepted as long as the property type is there.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid() || Item().IsValid());
  xsisim::EnableTrace(true);
  xsisim::ClearTrace();
  // An empty argument array means that no path is given. The command then works on a property
  // called Tovarin, not TovarinProp, as the reference in the expected call shows.
  const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", CValueArray());
  xsisim::EnableTrace(false);
  ASSERT_EQ(run.status, CStatus::OK);
  EXPECT_EQ(testsupport::Traced(L"Application::ExecuteCommand(InspectObj"),
            std::vector<std::wstring>{
                L"Application::ExecuteCommand(InspectObj, [ref:Scene_Root.Tovarin, empty, empty, "
                L"empty, empty])"});
}

TEST_F(TovarinPropertyTest, TheFileBrowserStartsInTheUserPluginFolderAsGiven) {
  // The expected folder is the user path with "/Application/Plugins" put behind it and no check of
  // either part. A folder that doesn't exist is passed on, and an empty path leaves just the
  // suffix.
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
  // One property serves all four rows. Each opening builds the layout again, so the test also
  // shows that the folder is read anew and not kept from the first page.
  CustomProperty prop = Add();
  for (const Row& row : rows) {
    xsisim::SetInstallationPath(siUserPath, row.userPath);
    ASSERT_TRUE(xsisim::Page::Open(prop.GetRef())) << Utf8(row.userPath);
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
  // Four preference texts are recognised, by exact spelling and letter case; the other rows end at
  // VBScript. Python is the one to watch: its preference ends in "Engine" while its combo label
  // ends in "Language", and the label is not accepted.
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
    // A record reads the preference when it is built and then lives as long as the plug-in, so
    // without a new load the second row would still see the first row's language.
    ASSERT_NO_FATAL_FAILURE(Restart()) << row.name;
    // The "not set" row leaves the preference untouched, instead of storing an empty value, which
    // would be a different case.
    if (!row.preference.IsEmpty()) xsisim::SetPreference(L"scripting.language", row.preference);
    CustomProperty prop = Add();
    EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L""))
        << row.name;  // until the page opens
    ASSERT_TRUE(xsisim::Page::Open(prop.GetRef())) << row.name;
    EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(row.language)) << row.name;
    // The editor has to follow the parameter, so the default must reach the Language attribute of
    // "code" as well.
    EXPECT_EQ(prop.GetPPGLayout().GetItem(L"code").GetAttribute(siUILanguage), CValue(row.language))
        << row.name;
  }
}

TEST_F(TovarinPropertyTest, TheComboOffersTheInstalledLanguagesInItsOrder) {
  struct Row {
    const char* name;
    std::vector<std::wstring> installed;
    // A flat list in pairs, label first and then the value stored in the parameter. Four languages
    // give eight entries.
    std::vector<const wchar_t*> entries;
  };
  // The order is the page's own: "all four" installs Python first and JScript last, yet JScript
  // leads the combo. A language the page doesn't know, such as Ruby, is left out.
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
    ASSERT_NO_FATAL_FAILURE(Restart()) << row.name;
    xsisim::SetInstalledLanguages(row.installed);
    CustomProperty prop = Add();
    ASSERT_TRUE(xsisim::Page::Open(prop.GetRef())) << row.name;
    CValueArray expected;
    for (const wchar_t* entry : row.entries) expected.Add(CValue(entry));
    CValueArray entries = prop.GetPPGLayout().GetItem(L"language").GetUIItems();
    // Compared before the contents so that a failure names the two counts, which shows at once
    // whether a pair is missing.
    EXPECT_EQ(entries.GetCount(), expected.GetCount()) << row.name;
    EXPECT_EQ(entries, expected) << row.name;
  }
}

TEST_F(TovarinPropertyTest, TheDefaultLanguageNeedNotBeOffered) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  xsisim::SetInstalledLanguages({L"Python"});
  xsisim::SetPreference(L"scripting.language", CValue(L"JScript Language"));
  CustomProperty prop = Add();
  const xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L"JScript"));
  // Two entries are one pair, Python's label and value. The default still becomes JScript, because
  // it is taken from the preference without looking at what is installed, and the rendered page
  // marks it as not among the entries.
  EXPECT_EQ(prop.GetPPGLayout().GetItem(L"language").GetUIItems().GetCount(), 2);
  EXPECT_NE(page.Render().find(L"script language: JScript  (not among the entries)"),
            std::wstring::npos);
}

// ---- Report sections -----------------------------------------------------

TEST_F(TovarinPropertyTest, EachSectionShowsItsWarningItsGridOrNothing) {
  // kFoundThenNotFound takes the steps of kFound first and then runs a missing file, so a report
  // exists before it is given up.
  enum Run { kNoRun, kFound, kFoundThenNotFound };
  struct Row {
    const char* name;
    bool showDetails, showItems;
    Run run;
    bool switchesAfterRun;
    // Shown: warning_details, details, warning_items, items.
    bool shown[4];
  };
  // The rule behind the rows: a section whose switch is off shows nothing; with the switch on it
  // shows its grid if the last run found a plug-in, and its warning otherwise. The two switches
  // work independently, as "details on, found" shows.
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
  const wchar_t* const shownNames[] = {L"warning_details", L"details", L"warning_items", L"items"};
  for (const Row& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Restart()) << row.name;
    xsisim::Page page = xsisim::Page::Open(Add().GetRef());
    ASSERT_TRUE(page) << row.name;
    auto switches = [&] {
      page.Set(L"show_details", CValue(row.showDetails));
      page.Set(L"show_items", CValue(row.showItems));
    };
    // Setting the switches before or after the run takes two different paths: in one the run
    // updates sections that are already on, in the other the switch has to find the report left by
    // an earlier run. Both must end the same.
    if (!row.switchesAfterRun) switches();
    if (row.run != kNoRun) {
      page.Set(L"filepath", CValue(fixtures::kSample));
      page.Press(L"run");
    }
    if (row.run == kFoundThenNotFound) {
      page.Set(L"filepath", CValue(fixtures::kMissing));
      page.Press(L"run");
    }
    if (row.switchesAfterRun) switches();
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(page.Shown(shownNames[i]), row.shown[i]) << row.name << ": " << Utf8(shownNames[i]);
    // The switches themselves and the other controls always show.
    for (const wchar_t* name :
         {L"filepath", L"show_details", L"show_items", L"code", L"language", L"unload"})
      EXPECT_TRUE(page.Shown(name)) << row.name << ": " << Utf8(name);
  }
}

// ---- The end callback ----------------------------------------------------

TEST_F(TovarinPropertyTest, TermFreesTheRecordOnceAndASecondTermIsHarmless) {
  CustomProperty prop = Add();
  ASSERT_TRUE(xsisim::Page::Open(prop.GetRef()));
  const CRef item = Item();
  // Opening the page is what creates the record, so this makes sure that the first Term below has
  // something to free.
  ASSERT_NE(xsisim::ItemUserData(item), nullptr);

  // The second round finds the null left by the first. If Term left the old address in place, this
  // round would free the same record twice.
  for (int term = 1; term <= 2; ++term) {
    EXPECT_EQ(Call(L"Term", item), CStatus::OK) << term;
    // A null pointer stored, never a dangling address.
    EXPECT_EQ(UserData().GetType(), CValue::siPtr) << term;
    EXPECT_EQ(xsisim::ItemUserData(item), nullptr) << term;
  }
  // The next page-open event builds a new record, from the preference again.
  xsisim::SetPreference(L"scripting.language", CValue(L"JScript Language"));
  // The preference was changed after the first record had been built, so reading JScript below
  // proves that this record is new and not a leftover of the old one.
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  EXPECT_NE(xsisim::ItemUserData(item), nullptr);
  EXPECT_EQ(prop.GetParameterValue(L"language"), CValue(L"JScript"));
  EXPECT_EQ(page.Press(L"unload"), CStatus::OK);  // the new record serves
}

TEST_F(TovarinPropertyTest, TermWithoutARecordFreesNothing) {
  // No page has been opened, so there is no record yet. The second call runs on whatever the first
  // one left in the user data.
  EXPECT_EQ(Call(L"Term", Item()), CStatus::OK);
  EXPECT_EQ(xsisim::ItemUserData(Item()), nullptr);
  EXPECT_EQ(Call(L"Term", Item()), CStatus::OK);
}

TEST_F(TovarinPropertyTest, UnloadingEndsTheRecordEveryTime) {
  // Each unload runs Term on the record of that load; a new load starts with none.
  for (int load = 1; load <= 2; ++load) {
    // The first round uses the load made by SetUp; loading again there would be a second load of a
    // plug-in that is already present.
    if (load > 1) {
      ASSERT_NO_FATAL_FAILURE(Load()) << load;
    }
    CustomProperty prop = Add();
    ASSERT_TRUE(xsisim::Page::Open(prop.GetRef())) << load;
    // Checked before the unload, since otherwise the round could pass without a record for Term to
    // end.
    ASSERT_NE(xsisim::ItemUserData(Item()), nullptr) << load;
    ASSERT_EQ(Application().UnloadPlugin(fixtures::kTovarin), CStatus::OK) << load;
    // The property type must disappear with its plug-in. The list of plug-ins is empty too,
    // because Tovarin was the one loaded here.
    EXPECT_FALSE(Item().IsValid()) << load;
    EXPECT_TRUE(PluginNames().empty()) << load;
  }
  // Unloading when nothing is loaded is refused, and harmless.
  EXPECT_EQ(Application().UnloadPlugin(fixtures::kTovarin), CStatus::Fail);
}

}  // namespace
