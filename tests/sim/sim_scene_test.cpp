// The simulated host's scene: properties and their parameters, capability
// flags, grids, page layouts and "InspectObj", through the seam's wrappers.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

// Every test starts with the FxProp type registered and an empty log. Tests create properties
// under the scene root through Add, then read them back through the wrappers, the log, the trace
// or an xsisim::Page. Wrappers only refer to host objects, so much of the checking is about when
// such a reference stops being valid.
class SceneTest : public testsupport::HostTest {
 protected:
  // The base set-up runs first, as LoadPlugin needs the host ready. A failed assertion here makes
  // the test framework skip the test body. Clearing the log last removes the load's own messages,
  // so tests can count what they cause themselves.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
    xsisim::ClearLog();
  }

  // Asks the host each time instead of keeping a wrapper, because NewScene replaces the root and
  // invalidates wrappers of the old one.
  Model Root() { return Application().GetActiveSceneRoot(); }
  // With the empty default name the host names the instance after its type, adding a number when
  // that name is taken.
  CustomProperty Add(const wchar_t* type = L"FxProp", const wchar_t* name = L"") {
    return testsupport::AddProperty(type, name);
  }
  // A property with one parameter of each value type the host stores.
  CustomProperty Typed() {
    // The property already has the two parameters its type defines, so these four come on top of
    // them.
    CustomProperty prop = Add();
    // Each AddParameter call overwrites this; the tests fetch the parameters again by name.
    Parameter out;
    prop.AddParameter(L"s", CValue::siString, siPersistable, L"s", L"", CValue(L""), out);
    prop.AddParameter(L"b", CValue::siBool, siPersistable, L"b", L"", CValue(false), out);
    prop.AddParameter(L"i", CValue::siInt4, siPersistable, L"i", L"", CValue(0), out);
    prop.AddParameter(L"d", CValue::siDouble, siPersistable, L"d", L"", CValue(0.0), out);
    return prop;
  }
};

// ---- Properties ----------------------------------------------------------

TEST_F(SceneTest, AddPropertyNamesInstancesUniquelyAndRunsDefine) {
  struct Row {
    const wchar_t* type;
    const wchar_t* name;
    const wchar_t* expected;
  };
  // The rows build on each other: nothing is deleted in between, so each expected name depends on
  // the names taken above it. Reordering them changes the results.
  const Row rows[] = {
      {L"FxProp", L"", L"FxProp"},         // no name: the type's
      {L"FxProp", L"", L"FxProp1"},        // taken: the first free number
      {L"FxProp", L"Mine", L"Mine"},       //
      {L"FxProp", L"Mine", L"Mine1"},      //
      {L"FxProp", L"FxProp", L"FxProp2"},  // 1 is taken already
      {L"fxprop", L"mine", L"mine2"},      // names and types ignore case
  };
  // Follows the number of properties made so far, which the root's own count must match after
  // every row.
  long count = 0;
  for (const Row& row : rows) {
    CustomProperty prop = Add(row.type, row.name);
    ASSERT_TRUE(prop.IsValid()) << row.expected;
    ++count;
    EXPECT_EQ(prop.GetName(), CString(row.expected));
    EXPECT_EQ(prop.GetType(), CString(L"FxProp")) << row.expected;  // the registered name
    // The full name is the parent's name, a dot and the instance name, for example
    // Scene_Root.FxProp1.
    EXPECT_EQ(prop.GetFullName(), CString(L"Scene_Root.") + row.expected);
    EXPECT_EQ(prop.GetParent(), Root().GetRef()) << row.expected;
    // FxProp_Define ran on this instance.
    CRefArray params = prop.GetParameters();
    // Two parameters, not more, shows that the definition ran once on this instance; the check is
    // fatal because the next lines index the array.
    ASSERT_EQ(params.GetCount(), 2) << row.expected;
    EXPECT_EQ(Parameter(params[0]).GetName(), CString(L"text")) << row.expected;
    EXPECT_EQ(Parameter(params[1]).GetName(), CString(L"dup")) << row.expected;
    EXPECT_EQ(prop.GetParameterValue(L"text"), CValue(L"hello")) << row.expected;
    EXPECT_EQ(prop.GetParameterValue(L"dup"), CValue(false)) << row.expected;
    EXPECT_EQ(Root().GetProperties().GetCount(), count) << row.expected;
  }
}

TEST_F(SceneTest, AnUnknownTypeGivesNoPropertyAndSaysWhy) {
  EXPECT_FALSE(Add(L"NoSuchProp").IsValid());
  EXPECT_TRUE(Logged(L"NoSuchProp", siErrorMsg));
  // A type whose plug-in went away is unknown too.
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kProps), CStatus::OK);
  xsisim::ClearLog();
  EXPECT_FALSE(Add(L"FxProp").IsValid());
  EXPECT_TRUE(Logged(L"FxProp", siErrorMsg));
  // Neither refused call left a half-made property behind.
  EXPECT_EQ(Root().GetProperties().GetCount(), 0);
}

TEST_F(SceneTest, PropertiesAreFoundByTypeNotByName) {
  // The instance gets a name that differs from its type, so the two lookups below cannot be
  // confused.
  Add(L"FxProp", L"Other");
  CRefArray props = Root().GetProperties();
  SIObject found;
  // Find writes its result through the reference it is handed, here the wrapper's own, so found
  // becomes valid or stays invalid without a further assignment.
  EXPECT_EQ(props.Find(L"Other", found.GetRef()), CStatus::Fail);
  EXPECT_FALSE(found.IsValid());
  EXPECT_EQ(props.Find(L"FxProp", found.GetRef()), CStatus::OK);
  EXPECT_EQ(found.GetName(), CString(L"Other"));
}

TEST_F(SceneTest, NewSceneAndDeleteDropPropertiesAndTheirReferences) {
  CustomProperty first = Add();
  CustomProperty second = Add();
  // Taken from the second property, which outlives the single deletion below, so that the new
  // scene is what ends this parameter.
  Parameter param = second.GetParameter(L"text");
  ASSERT_TRUE(param.IsValid());

  EXPECT_TRUE(xsisim::DeleteProperty(first.GetRef()));
  EXPECT_FALSE(first.IsValid());
  // Deleting through a dead reference reports false and harms nothing: the count below is still 1.
  EXPECT_FALSE(xsisim::DeleteProperty(first.GetRef()));  // already gone
  EXPECT_EQ(Root().GetProperties().GetCount(), 1);

  // Keeps the old root to show that its wrapper does not move on to the new scene's root.
  Model oldRoot = Root();
  xsisim::NewScene();
  EXPECT_FALSE(second.IsValid());
  EXPECT_FALSE(param.IsValid());
  EXPECT_FALSE(oldRoot.IsValid());
  ASSERT_TRUE(Root().IsValid());
  EXPECT_EQ(Root().GetProperties().GetCount(), 0);
}

// ---- Parameters ----------------------------------------------------------

TEST_F(SceneTest, ValuesAreStoredAsTheParameterType) {
  struct Row {
    const char* name;
    const wchar_t* param;
    CValue given;
    CValue stored;
  };
  const Row rows[] = {
      {"int to string", L"s", CValue(5), CValue(L"5")},
      {"bool to string", L"s", CValue(true), CValue(L"true")},
      {"empty to string", L"s", CValue(), CValue(L"")},
      {"\"true\" to bool", L"b", CValue(L"true"), CValue(true)},
      {"\"TRUE\" to bool", L"b", CValue(L"TRUE"), CValue(true)},
      {"\"yes\" to bool", L"b", CValue(L"yes"), CValue(false)},
      {"0 to bool", L"b", CValue(0), CValue(false)},
      {"text to int", L"i", CValue(L"42"), CValue(42)},
      {"double to int", L"i", CValue(3.9), CValue(3)},
      {"bool to int", L"i", CValue(true), CValue(1)},
      {"text to double", L"d", CValue(L"2.5"), CValue(2.5)},
      {"int to double", L"d", CValue(7), CValue(7.0)},
  };
  // One property serves all rows, so each row overwrites what the last one stored in the same
  // parameter.
  CustomProperty prop = Typed();
  for (const Row& row : rows) {
    Parameter param = prop.GetParameter(row.param);
    ASSERT_TRUE(param.IsValid()) << row.name;
    // A conversion that makes little sense still succeeds: "yes" put into the boolean is stored as
    // false and the status is OK.
    EXPECT_EQ(param.PutValue(row.given), CStatus::OK) << row.name;
    EXPECT_EQ(param.GetValue(), row.stored) << row.name;
    // The type is checked besides the value: 3.9 put into the integer parameter must come back as
    // an integer 3, cut off rather than rounded to 4.
    EXPECT_EQ(param.GetValue().GetType(), row.stored.GetType()) << row.name;
    // The property's own calls store the same way.
    EXPECT_EQ(prop.PutParameterValue(row.param, row.given), CStatus::OK) << row.name;
    EXPECT_EQ(prop.GetParameterValue(row.param), row.stored) << row.name;
  }
}

TEST_F(SceneTest, DefaultsAreStoredAsTheParameterTypeToo) {
  CustomProperty prop = Add();
  Parameter out;
  // The default is an empty CValue here, which the parameter has to turn into its own type.
  ASSERT_EQ(
      prop.AddParameter(L"empty", CValue::siString, siPersistable, L"empty", L"", CValue(), out),
      CStatus::OK);
  // On success the output parameter refers to the new parameter, so it can be questioned directly.
  EXPECT_EQ(out.GetName(), CString(L"empty"));
  EXPECT_EQ(out.GetValueType(), CValue::siString);
  EXPECT_EQ(out.GetDefault().GetType(), CValue::siString);  // "" as a string, not empty
  EXPECT_EQ(out.GetValue(), CValue(L""));
  ASSERT_EQ(prop.AddParameter(L"n", CValue::siInt4, siPersistable, L"n", L"", CValue(L"12"), out),
            CStatus::OK);
  // The default was given as the text "12" and is kept as the number 12.
  EXPECT_EQ(out.GetDefault(), CValue(12));
  // Changing the value leaves the default alone.
  out.PutValue(CValue(3));
  EXPECT_EQ(out.GetDefault(), CValue(12));
}

TEST_F(SceneTest, EveryTimeArgumentReadsAndWritesTheOneValue) {
  CustomProperty prop = Add();
  Parameter text = prop.GetParameter(L"text");
  // The time argument is accepted but does not pick a separate value: there are no keys, so a
  // write at one time shows at every other.
  EXPECT_EQ(text.PutValue(CValue(L"at zero"), 0.0), CStatus::OK);
  EXPECT_EQ(text.GetValue(DBL_MAX), CValue(L"at zero"));
  EXPECT_EQ(text.GetValue(-5.0), CValue(L"at zero"));
  EXPECT_EQ(prop.PutParameterValue(L"text", CValue(L"at ten"), 10.0), CStatus::OK);
  // Written at time 10 and read at time 0: the later write has replaced "at zero", also when read
  // through the parameter's own wrapper.
  EXPECT_EQ(prop.GetParameterValue(L"text", 0.0), CValue(L"at ten"));
  EXPECT_EQ(text.GetValue(), CValue(L"at ten"));
}

TEST_F(SceneTest, AddParameterRefusesWhatItCannotHold) {
  struct Row {
    const char* name;
    const wchar_t* scriptName;
    CValue::DataType type;
    CStatus expected;
  };
  // A name already in use gives Fail, whereas a missing name or a type that cannot be stored gives
  // InvalidArgument.
  const Row rows[] = {
      {"taken name", L"text", CValue::siString, CStatus::Fail},
      {"no name", L"", CValue::siString, CStatus::InvalidArgument},
      {"reference type", L"r", CValue::siRef, CStatus::InvalidArgument},
      {"empty type", L"e", CValue::siEmpty, CStatus::InvalidArgument},
  };
  CustomProperty prop = Add();
  for (const Row& row : rows) {
    xsisim::ClearLog();
    // Starting from a valid wrapper shows that a refused call clears the output, so a caller
    // cannot go on with the wrong parameter by mistake.
    Parameter out = prop.GetParameter(L"dup");  // valid before the call
    EXPECT_EQ(
        prop.AddParameter(row.scriptName, row.type, siPersistable, L"x", L"", CValue(L"v"), out),
        row.expected)
        << row.name;
    EXPECT_FALSE(out.IsValid()) << row.name;
    // Still only the two parameters from the type's definition.
    EXPECT_EQ(prop.GetParameters().GetCount(), 2) << row.name;
    EXPECT_FALSE(Messages(siErrorMsg).empty()) << row.name;
  }
  // The refused call on "text" carried the default "v"; neither it nor its empty label replaced
  // the existing parameter.
  EXPECT_EQ(prop.GetParameterValue(L"text"), CValue(L"hello"));  // the old one untouched
  // Grid parameters share one set of names with the plain ones.
  EXPECT_FALSE(prop.AddGridParameter(L"text").IsValid());
}

TEST_F(SceneTest, CapabilityFlagsSetAndClearOneBit) {
  CustomProperty prop = Add();
  Parameter text = prop.GetParameter(L"text");
  // The starting point for the sums below: only the persistable bit is set.
  EXPECT_EQ(text.GetCapabilities(), siPersistable);
  EXPECT_FALSE(text.GetCapabilityFlag(siNotInspectable));

  EXPECT_EQ(text.PutCapabilityFlag(siNotInspectable, true), CStatus::OK);
  EXPECT_TRUE(text.GetCapabilityFlag(siNotInspectable));
  // Setting one flag adds its bit to the others and leaves them as they were.
  EXPECT_EQ(text.GetCapabilities(), siPersistable | siNotInspectable);
  text.PutCapabilityFlag(siNotInspectable, true);  // setting twice is setting once
  EXPECT_EQ(text.GetCapabilities(), siPersistable | siNotInspectable);

  EXPECT_EQ(text.PutCapabilityFlag(siNotInspectable, false), CStatus::OK);
  EXPECT_EQ(text.GetCapabilities(), siPersistable);
  // Clearing a bit that is already clear must leave it clear; code that merely flipped the bit
  // would switch it on here.
  text.PutCapabilityFlag(siNotInspectable, false);
  EXPECT_EQ(text.GetCapabilities(), siPersistable);
  // The other parameter is its own.
  EXPECT_EQ(prop.GetParameter(L"dup").GetCapabilities(), siPersistable);
}

// ---- Grids ---------------------------------------------------------------

TEST_F(SceneTest, AGridParameterHoldsAReferenceToItsGrid) {
  CustomProperty prop = Add();
  Parameter param = prop.AddGridParameter(L"grid");
  ASSERT_TRUE(param.IsValid());
  EXPECT_EQ(param.GetValueType(), CValue::siRef);
  // A new grid parameter is kept and shown; its grid starts with no cells.
  EXPECT_EQ(param.GetCapabilities(), siPersistable);
  // The parameter's value is itself a reference, from which the GridData wrapper is built.
  CRef ref = param.GetValue(DBL_MAX);
  GridData grid(ref);
  ASSERT_TRUE(grid.IsValid());
  // Reading through the property leads to the same grid object, not to a copy.
  EXPECT_EQ(static_cast<CRef>(prop.GetParameterValue(L"grid")), ref);
  EXPECT_EQ(grid.GetColumnCount(), 0);
  EXPECT_EQ(grid.GetRowCount(), 0);
  // A grid is changed through its GridData, never replaced by a value.
  EXPECT_EQ(param.PutValue(CValue(L"text")), CStatus::Fail);
  EXPECT_EQ(prop.PutParameterValue(L"grid", CValue(1)), CStatus::Fail);
  EXPECT_EQ(static_cast<CRef>(param.GetValue()), ref);
  // The grid goes with its property.
  xsisim::DeleteProperty(prop.GetRef());
  // Deleting the property ends the grid too, although this wrapper was built from the grid's own
  // reference.
  EXPECT_FALSE(grid.IsValid());
}

TEST_F(SceneTest, GridShapeLabelsAndCellsKeepTheirPlaces) {
  CustomProperty prop = Add();
  GridData grid(static_cast<CRef>(prop.AddGridParameter(L"g").GetValue()));
  // The shape comes first, because labels and cells outside it are refused.
  ASSERT_EQ(grid.PutColumnCount(2), CStatus::OK);
  ASSERT_EQ(grid.PutRowCount(2), CStatus::OK);
  grid.PutColumnLabel(0, L"A");
  grid.PutColumnLabel(1, L"B");
  grid.PutRowLabel(0, L"r0");
  grid.PutRowLabel(1, L"r1");
  grid.PutCell(0, 0, CValue(L"a0"));
  // The column comes before the row: this is column B of row r0.
  grid.PutCell(1, 0, CValue(L"b0"));
  grid.PutCell(0, 1, CValue(L"a1"));
  grid.PutCell(1, 1, CValue(7));

  // Growing keeps every cell at its column and row; new cells are empty.
  ASSERT_EQ(grid.PutColumnCount(3), CStatus::OK);
  ASSERT_EQ(grid.PutRowCount(3), CStatus::OK);
  EXPECT_EQ(grid.GetCell(0, 1), CValue(L"a1"));
  EXPECT_EQ(grid.GetCell(1, 1), CValue(7));
  EXPECT_EQ(grid.GetCell(1, 0), CValue(L"b0"));
  EXPECT_TRUE(grid.GetCell(2, 0).IsEmpty());
  EXPECT_TRUE(grid.GetCell(0, 2).IsEmpty());
  EXPECT_EQ(grid.GetColumnLabel(1), CString(L"B"));
  EXPECT_EQ(grid.GetRowLabel(1), CString(L"r1"));
  EXPECT_TRUE(grid.GetColumnLabel(2).IsEmpty());

  // Shrinking drops what falls outside and keeps the rest.
  ASSERT_EQ(grid.PutRowCount(1), CStatus::OK);
  ASSERT_EQ(grid.PutColumnCount(1), CStatus::OK);
  EXPECT_EQ(grid.GetCell(0, 0), CValue(L"a0"));
  // Reading outside the shape gives an empty value, while writing there is refused, as shown
  // further down.
  EXPECT_TRUE(grid.GetCell(1, 0).IsEmpty());
  EXPECT_TRUE(grid.GetRowLabel(1).IsEmpty());
  // Growing again must not bring "a1" back: shrinking discards cells instead of hiding them. From
  // here on the grid has one column and two rows.
  ASSERT_EQ(grid.PutRowCount(2), CStatus::OK);
  EXPECT_TRUE(grid.GetCell(0, 1).IsEmpty());  // a dropped row comes back empty

  // Out of range and negative: refused, nothing changes.
  EXPECT_EQ(grid.PutRowLabel(5, L"x"), CStatus::InvalidArgument);
  EXPECT_EQ(grid.PutColumnLabel(-1, L"x"), CStatus::InvalidArgument);
  // Column 1 existed earlier but is outside the grid since it shrank to one column.
  EXPECT_EQ(grid.PutCell(1, 0, CValue(1)), CStatus::InvalidArgument);
  xsisim::ClearLog();
  EXPECT_EQ(grid.PutRowCount(-1), CStatus::InvalidArgument);
  EXPECT_EQ(grid.PutColumnCount(-3), CStatus::InvalidArgument);
  // One error for each of the two negative counts; the log was cleared after the refused labels
  // and cell.
  EXPECT_EQ(Messages(siErrorMsg).size(), 2u);
  // A runaway count fails plainly instead of taking all memory.
  xsisim::ClearLog();
  EXPECT_EQ(grid.PutRowCount(2000000000L), CStatus::InvalidArgument);
  EXPECT_TRUE(Logged(L"more than the host's", siErrorMsg));
  // The page says so under the grid, whose rows are from before.
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page.IsOpen());
  // The item is added after the page was opened, because opening lets the type build its layout,
  // as the fixture page test below relies on.
  PPGLayout(prop.GetPPGLayout()).AddItem(L"g", L"g", siControlGrid);
  EXPECT_NE(page.Render().find(L"(refused: A grid of 2000000000 rows"), std::wstring::npos)
      << xsisim::Utf8(page.Render());
  // The shape is that of the last accepted calls: no refused count has changed it.
  EXPECT_EQ(grid.GetRowCount(), 2);
  EXPECT_EQ(grid.GetColumnCount(), 1);
  EXPECT_TRUE(grid.GetCell(0, 9).IsEmpty());
}

TEST_F(SceneTest, PutDataFillsTheGridRowAfterRow) {
  struct Row {
    const char* name;
    // How many values PutData receives; the grid has 2 * 3 = 6 cells.
    long values;  // "v0", "v1", ... written over cells that hold "old"
    std::vector<std::vector<std::wstring>> expected;
  };
  const Row rows[] = {
      {"exactly the cells", 6, {{L"v0", L"v1", L"v2"}, {L"v3", L"v4", L"v5"}}},
      {"values past the last cell are dropped", 8, {{L"v0", L"v1", L"v2"}, {L"v3", L"v4", L"v5"}}},
      {"cells past the last value keep theirs",
       4,
       {{L"v0", L"v1", L"v2"}, {L"v3", L"old", L"old"}}},
      {"no values", 0, {{L"old", L"old", L"old"}, {L"old", L"old", L"old"}}},
  };
  CustomProperty prop = Add();
  GridData grid(static_cast<CRef>(prop.AddGridParameter(L"g").GetValue()));
  grid.PutColumnCount(3);
  grid.PutRowCount(2);
  // The page gives the grid's cells as text, found by the parameter's name; no layout item for the
  // grid is added here.
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  for (const Row& row : rows) {
    // Cells are refilled for every row, since those past the last value keep what was there and
    // would otherwise show the previous row's data.
    for (long r = 0; r < 2; ++r)
      for (long c = 0; c < 3; ++c) grid.PutCell(c, r, CValue(L"old"));
    CValueArray data;
    for (long i = 0; i < row.values; ++i) data.Add(CValue((L"v" + std::to_wstring(i)).c_str()));
    // Values run along a row before going down. With four of them, v0 to v2 fill row 0 and v3, at
    // index 3, goes to column 0 of row 1. Too many or too few values still give OK.
    EXPECT_EQ(grid.PutData(data), CStatus::OK) << row.name;
    EXPECT_EQ(page.Grid(L"g"), row.expected) << row.name;
    EXPECT_EQ(grid.GetRowCount(), 2) << row.name;  // PutData never reshapes
  }
}

TEST_F(SceneTest, GridValuesKeepTheCellsTypesAndGridGivesTheirText) {
  struct Row {
    const char* name;
    CValue cell;
    const wchar_t* text;
  };
  const Row rows[] = {
      {"text", CValue(L"two"), L"two"},
      {"a 32-bit integer", CValue(2), L"2"},
      {"a boolean", CValue(true), L"true"},
      {"a double", CValue(1.5), L"1.5"},
      {"empty", CValue(), L""},
  };
  CustomProperty prop = Add();
  GridData grid(static_cast<CRef>(prop.AddGridParameter(L"g").GetValue()));
  grid.PutColumnCount(2);
  grid.PutRowCount(1);
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  for (const Row& row : rows) {
    // PutCell takes the column first, but the page's tables are indexed by row first, so this cell
    // is read back as [0][1].
    grid.PutCell(1, 0, row.cell);
    const std::vector<std::vector<CValue>> values = page.GridValues(L"g");
    // Both sizes are checked fatally before the cell is indexed.
    ASSERT_EQ(values.size(), 1u) << row.name;
    ASSERT_EQ(values[0].size(), 2u) << row.name;
    // GridValues keeps the cell's own type, so the number 2 and the text "2" stay apart; Grid
    // would show both as "2".
    EXPECT_EQ(values[0][1].GetType(), row.cell.GetType()) << row.name;
    EXPECT_EQ(values[0][1], row.cell) << row.name;
    EXPECT_EQ(page.Grid(L"g")[0][1], row.text) << row.name;
  }
  // An unknown grid name, or a page that was never opened, gives an empty table.
  EXPECT_TRUE(page.GridValues(L"no_such_grid").empty());
  EXPECT_TRUE(xsisim::Page().GridValues(L"g").empty());
}

TEST_F(SceneTest, TheEditBracketPairsAndTheTraceKeepsTheOrder) {
  GridData grid(static_cast<CRef>(Add().AddGridParameter(L"g").GetValue()));
  // Turned on after the grid was made and before the first call of interest, so all seven calls
  // below are traced.
  xsisim::EnableTrace(true);
  EXPECT_EQ(grid.EndEdit(), CStatus::Fail);  // no bracket open
  EXPECT_EQ(grid.BeginEdit(), CStatus::OK);
  grid.PutColumnCount(2);
  grid.PutRowCount(1);
  CValueArray data;
  data.Add(CValue(1));
  data.Add(CValue(2));
  grid.PutData(data);
  EXPECT_EQ(grid.EndEdit(), CStatus::OK);
  // The first EndEdit closed the bracket, so a second has nothing left to close.
  EXPECT_EQ(grid.EndEdit(), CStatus::Fail);
  const std::vector<std::wstring> expected = {
      L"GridData::EndEdit",        L"GridData::BeginEdit",  L"GridData::PutColumnCount(2)",
      L"GridData::PutRowCount(1)", L"GridData::PutData(2)", L"GridData::EndEdit",
      L"GridData::EndEdit",
  };
  // Failed calls are traced like the others, which is why EndEdit appears three times. The number
  // after PutData is how many values were given, not the values. Filtering by the prefix leaves
  // out calls on other classes.
  EXPECT_EQ(testsupport::Traced(L"GridData::"), expected);
}

// ---- Wrappers that are not valid -----------------------------------------

// One wrapper of each scene kind, all made invalid the same way.
struct Wrappers {
  // The tests below fill this struct with brace lists in member order, so a new member must be
  // added at the same place in each of them.
  CustomProperty prop;
  Parameter param;
  GridData grid;
  PPGLayout layout;
  PPGItem item;
  SceneItem scene;
};

// Every call on an invalid wrapper, and what a harmless answer is.
struct Call {
  const char* name;
  // Returns true when the call gave the harmless answer. The wrappers are passed by non-const
  // reference because many of the calls are writes.
  std::function<bool(Wrappers&)> harmless;
};

// The pattern to keep when adding a call: getters answer with an empty value, zero, false or an
// invalid wrapper, and writers answer Fail. An invalid PPGItem reports siItemParameter as its
// type, so the type alone cannot tell whether an item is valid.
const Call kCalls[] = {
    {"GetParameter", [](Wrappers& w) { return !w.prop.GetParameter(L"text").IsValid(); }},
    {"GetParameters", [](Wrappers& w) { return w.prop.GetParameters().GetCount() == 0; }},
    {"GetParameterValue", [](Wrappers& w) { return w.prop.GetParameterValue(L"text").IsEmpty(); }},
    {"PutParameterValue",
     [](Wrappers& w) { return w.prop.PutParameterValue(L"text", CValue(1)) == CStatus::Fail; }},
    {"GetPPGLayout", [](Wrappers& w) { return !w.prop.GetPPGLayout().IsValid(); }},
    {"AddParameter",
     [](Wrappers& w) {
       // A refused AddParameter must also leave its output invalid, so both the status and the
       // output are checked.
       Parameter out;
       return w.prop.AddParameter(L"n", CValue::siString, 4, L"n", L"", CValue(L""), out) ==
                  CStatus::Fail &&
              !out.IsValid();
     }},
    {"AddGridParameter", [](Wrappers& w) { return !w.prop.AddGridParameter(L"g").IsValid(); }},
    {"GetProperties", [](Wrappers& w) { return w.scene.GetProperties().GetCount() == 0; }},
    {"AddProperty", [](Wrappers& w) { return !w.scene.AddProperty(L"FxProp").IsValid(); }},
    {"Parameter::GetValue", [](Wrappers& w) { return w.param.GetValue().IsEmpty(); }},
    {"Parameter::PutValue",
     [](Wrappers& w) { return w.param.PutValue(CValue(1)) == CStatus::Fail; }},
    {"GetDefault", [](Wrappers& w) { return w.param.GetDefault().IsEmpty(); }},
    {"GetValueType", [](Wrappers& w) { return w.param.GetValueType() == CValue::siEmpty; }},
    {"PutCapabilityFlag",
     [](Wrappers& w) {
       return w.param.PutCapabilityFlag(siNotInspectable, true) == CStatus::Fail;
     }},
    {"GetCapabilityFlag", [](Wrappers& w) { return !w.param.GetCapabilityFlag(siPersistable); }},
    {"GetCapabilities", [](Wrappers& w) { return w.param.GetCapabilities() == 0; }},
    {"BeginEdit", [](Wrappers& w) { return w.grid.BeginEdit() == CStatus::Fail; }},
    {"EndEdit", [](Wrappers& w) { return w.grid.EndEdit() == CStatus::Fail; }},
    {"GetColumnCount", [](Wrappers& w) { return w.grid.GetColumnCount() == 0; }},
    {"PutColumnCount", [](Wrappers& w) { return w.grid.PutColumnCount(2) == CStatus::Fail; }},
    {"GetRowCount", [](Wrappers& w) { return w.grid.GetRowCount() == 0; }},
    {"PutRowCount", [](Wrappers& w) { return w.grid.PutRowCount(2) == CStatus::Fail; }},
    {"GetColumnLabel", [](Wrappers& w) { return w.grid.GetColumnLabel(0).IsEmpty(); }},
    {"PutColumnLabel", [](Wrappers& w) { return w.grid.PutColumnLabel(0, L"x") == CStatus::Fail; }},
    {"GetRowLabel", [](Wrappers& w) { return w.grid.GetRowLabel(0).IsEmpty(); }},
    {"PutRowLabel", [](Wrappers& w) { return w.grid.PutRowLabel(0, L"x") == CStatus::Fail; }},
    {"GetCell", [](Wrappers& w) { return w.grid.GetCell(0, 0).IsEmpty(); }},
    {"PutCell", [](Wrappers& w) { return w.grid.PutCell(0, 0, CValue(1)) == CStatus::Fail; }},
    {"PutData", [](Wrappers& w) { return w.grid.PutData(CValueArray(3)) == CStatus::Fail; }},
    {"Clear", [](Wrappers& w) { return w.layout.Clear() == CStatus::Fail; }},
    {"AddItem",
     [](Wrappers& w) { return !w.layout.AddItem(L"text", L"t", siControlEdit).IsValid(); }},
    {"AddEnumControl",
     [](Wrappers& w) { return !w.layout.AddEnumControl(L"text", CValueArray()).IsValid(); }},
    {"AddButton", [](Wrappers& w) { return !w.layout.AddButton(L"b").IsValid(); }},
    {"AddGroup", [](Wrappers& w) { return !w.layout.AddGroup(L"g").IsValid(); }},
    {"EndGroup", [](Wrappers& w) { return w.layout.EndGroup() == CStatus::Fail; }},
    {"AddRow", [](Wrappers& w) { return w.layout.AddRow() == CStatus::Fail; }},
    {"EndRow", [](Wrappers& w) { return w.layout.EndRow() == CStatus::Fail; }},
    {"GetCount", [](Wrappers& w) { return w.layout.GetCount() == 0; }},
    {"GetItem(index)", [](Wrappers& w) { return !w.layout.GetItem(0L).IsValid(); }},
    {"GetItem(name)", [](Wrappers& w) { return !w.layout.GetItem(L"dup").IsValid(); }},
    {"PPGItem::GetName", [](Wrappers& w) { return w.item.GetName().IsEmpty(); }},
    {"GetLabel", [](Wrappers& w) { return w.item.GetLabel().IsEmpty(); }},
    {"GetType", [](Wrappers& w) { return w.item.GetType() == siItemParameter; }},
    {"GetControlType", [](Wrappers& w) { return w.item.GetControlType().IsEmpty(); }},
    {"GetAttribute", [](Wrappers& w) { return w.item.GetAttribute(siUICX).IsEmpty(); }},
    {"PutAttribute",
     [](Wrappers& w) { return w.item.PutAttribute(siUICX, CValue(1)) == CStatus::Fail; }},
    {"GetUIItems", [](Wrappers& w) { return w.item.GetUIItems().GetCount() == 0; }},
    {"PutUIItems", [](Wrappers& w) { return w.item.PutUIItems(CValueArray(2)) == CStatus::Fail; }},
};

TEST_F(SceneTest, InvalidWrappersAreHarmlessHoweverTheyCameAbout) {
  CustomProperty prop = Add();
  Parameter param = prop.GetParameter(L"text");
  CRef gridRef = prop.AddGridParameter(L"g").GetValue();
  PPGLayout layout = prop.GetPPGLayout();
  PPGItem item = layout.AddItem(L"text", L"text", siControlEdit);
  // Checks that the real objects are valid first; otherwise the wrappers built from them would be
  // invalid for the wrong reason.
  ASSERT_TRUE(param.IsValid() && GridData(gridRef).IsValid() && layout.IsValid() && item.IsValid());

  // The text names the way in failure messages, next to the name of the call.
  std::vector<std::pair<const char*, Wrappers>> ways;
  ways.push_back({"default-built", Wrappers{}});
  ways.push_back(
      {"built from another kind",
       Wrappers{CustomProperty(param.GetRef()), Parameter(prop.GetRef()), GridData(param.GetRef()),
                PPGLayout(item.GetRef()), PPGItem(layout.GetRef()), SceneItem(prop.GetRef())}});
  // Assigning copies the reference only: the target keeps its own kind.
  Wrappers assigned;
  // Casting to CBase selects the base class's assignment, which accepts a wrapper of another kind.
  // The calls must then notice by themselves that the object behind the reference does not fit.
  // SceneItem is given a property, so AddProperty on it has to fail as well.
  static_cast<CBase&>(assigned.prop) = param;
  static_cast<CBase&>(assigned.param) = prop;
  static_cast<CBase&>(assigned.grid) = param;
  static_cast<CBase&>(assigned.layout) = item;
  static_cast<CBase&>(assigned.item) = layout;
  static_cast<CBase&>(assigned.scene) = prop;
  ways.push_back({"assigned from another kind", assigned});
  for (auto& [way, wrappers] : ways) {
    // Every call runs on every way, and on the same set of wrappers, so no call may turn one of
    // them valid for the calls after it.
    for (const Call& call : kCalls)
      EXPECT_TRUE(call.harmless(wrappers)) << way << ": " << call.name;
  }
  // Nothing above reached the real objects.
  EXPECT_EQ(prop.GetParameterValue(L"text"), CValue(L"hello"));
  // The type's two parameters and the grid, so none of the AddParameter or AddGridParameter calls
  // got through.
  EXPECT_EQ(prop.GetParameters().GetCount(), 3);
  EXPECT_EQ(layout.GetCount(), 1);
  // Only the property made at the top: AddProperty on the mismatched scene wrappers added none.
  EXPECT_EQ(Root().GetProperties().GetCount(), 1);

  // Objects the host has since deleted.
  Wrappers gone{prop, param, GridData(gridRef), layout, item, Root()};
  // Deletion goes from the inside out, each step ending the objects named beside it. The item
  // needs its own step, since clearing keeps the layout itself alive.
  layout.Clear();                                // the item
  xsisim::DeleteProperty(prop.GetRef());         // the property, its parameter, its grid
  Application().UnloadPlugin(fixtures::kProps);  // the type's layout
  // Loaded again so that FxProp is a known type. Otherwise AddProperty on the old root would fail
  // because of the type and prove nothing about the dead wrapper.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
  xsisim::NewScene();  // the root
  for (const Call& call : kCalls) EXPECT_TRUE(call.harmless(gone)) << "deleted: " << call.name;
  // The new scene stays empty, so the old root's wrapper did not reach the new root.
  EXPECT_EQ(Root().GetProperties().GetCount(), 0);
}

// ---- Layouts -------------------------------------------------------------

TEST_F(SceneTest, ALayoutBelongsToThePropertyType) {
  CustomProperty first = Add();
  CustomProperty second = Add();
  // Brings a second property type from another plug-in to compare with.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  CustomProperty other = Add(L"SampleProp");

  PPGLayout layout = first.GetPPGLayout();
  ASSERT_TRUE(layout.IsValid());
  // Equal references mean one shared layout object, so what is added through one instance appears
  // for all of that type.
  EXPECT_EQ(second.GetPPGLayout().GetRef(), layout.GetRef());
  EXPECT_NE(other.GetPPGLayout().GetRef(), layout.GetRef());
  layout.AddButton(L"shared");
  EXPECT_EQ(second.GetPPGLayout().GetCount(), 1);
  // The button added to FxProp's layout does not appear in the other type's layout.
  EXPECT_EQ(other.GetPPGLayout().GetCount(), 0);
  // Parameters and the scene root have no page layout.
  EXPECT_FALSE(first.GetParameter(L"text").GetPPGLayout().IsValid());
  EXPECT_FALSE(Root().GetPPGLayout().IsValid());
  // The layout goes with the type's plug-in.
  Application().UnloadPlugin(fixtures::kProps);
  EXPECT_FALSE(layout.IsValid());
  EXPECT_FALSE(first.GetPPGLayout().IsValid());
}

TEST_F(SceneTest, LayoutCallsBuildItemsInOrder) {
  PPGLayout layout = Add().GetPPGLayout();
  // The list alternates text and value: "First" is shown and "1" is what it stands for.
  CValueArray entries;
  entries.Add(CValue(L"First"));
  entries.Add(CValue(L"1"));
  layout.AddGroup(L"group", true, 0);
  PPGItem edit = layout.AddItem(L"text", L"the text", siControlEdit);
  PPGItem combo = layout.AddEnumControl(L"choice", entries, L"choose");
  layout.EndGroup();
  layout.AddRow();
  PPGItem button = layout.AddButton(L"go", L"Go!");
  layout.EndRow();

  struct Row {
    siPPGItemType type;
    const wchar_t* name;
    const wchar_t* label;
    const wchar_t* control;
  };
  // The ends of the group and of the row are items of their own, so the seven calls below give
  // seven items. The group's text is a label and its name stays empty, which matters for lookups
  // by name.
  const Row rows[] = {
      {siItemGroup, L"", L"group", L""},
      {siItemParameter, L"text", L"the text", siControlEdit},
      {siItemParameter, L"choice", L"choose", siControlCombo},  // the combo unless told otherwise
      {siItemGroupEnd, L"", L"", L""},
      {siItemRow, L"", L"", L""},
      {siItemButton, L"go", L"Go!", L""},
      {siItemRowEnd, L"", L"", L""},
  };
  ASSERT_EQ(layout.GetCount(), 7);
  for (long i = 0; i < 7; ++i) {
    // Items are fetched by position, which checks the order as well as the contents.
    PPGItem item = layout.GetItem(i);
    EXPECT_EQ(item.GetType(), rows[i].type) << i;
    EXPECT_EQ(item.GetName(), CString(rows[i].name)) << i;
    EXPECT_EQ(item.GetLabel(), CString(rows[i].label)) << i;
    EXPECT_EQ(item.GetControlType(), CString(rows[i].control)) << i;
  }
  EXPECT_EQ(combo.GetUIItems(), entries);
  // The valid indexes are 0 to 6; the one just past them gives an invalid item instead of failing
  // hard.
  EXPECT_FALSE(layout.GetItem(7L).IsValid());

  // Attributes keep their type; setting one again replaces its value.
  edit.PutAttribute(siUICX, CValue(100));
  edit.PutAttribute(siUINoLabel, CValue(true));
  edit.PutAttribute(siUICX, CValue(120));
  // The second width wins, and setting it again does not disturb the other attribute.
  EXPECT_EQ(edit.GetAttribute(siUICX), CValue(120));
  EXPECT_EQ(edit.GetAttribute(siUINoLabel), CValue(true));
  EXPECT_TRUE(edit.GetAttribute(siUIFont).IsEmpty());
  // Only controls take entries.
  EXPECT_EQ(button.PutUIItems(entries), CStatus::Fail);
  EXPECT_EQ(edit.PutUIItems(entries), CStatus::OK);

  // Clear empties the layout; items from before are gone.
  EXPECT_EQ(layout.Clear(), CStatus::OK);
  EXPECT_EQ(layout.GetCount(), 0);
  // Handles from before Clear stay dead even if later calls build items with the same names.
  EXPECT_FALSE(edit.IsValid());
  EXPECT_FALSE(button.IsValid());
}

TEST_F(SceneTest, GetItemPrefersAButtonForASharedName) {
  struct Row {
    const char* name;
    // Fills the cleared layout; the order of its calls is what the row is about.
    std::function<void(PPGLayout&)> build;
    const wchar_t* wanted;
    const wchar_t* label;  // of the item found; null when none
  };
  // The first two rows swap the order to show that the button wins because of its type. The two
  // after them show that order decides between items of the same type.
  const Row rows[] = {
      {"control first, then button",
       [](PPGLayout& l) {
         l.AddItem(L"dup", L"box", siControlCheck);
         l.AddButton(L"dup", L"button");
       },
       L"dup", L"button"},
      {"button first, then control",
       [](PPGLayout& l) {
         l.AddButton(L"dup", L"button");
         l.AddItem(L"dup", L"box", siControlCheck);
       },
       L"dup", L"button"},
      {"two controls: the first",
       [](PPGLayout& l) {
         l.AddItem(L"dup", L"one", siControlEdit);
         l.AddItem(L"dup", L"two", siControlEdit);
       },
       L"dup", L"one"},
      {"two buttons: the first",
       [](PPGLayout& l) {
         l.AddButton(L"dup", L"one");
         l.AddButton(L"dup", L"two");
       },
       L"dup", L"one"},
      {"a group's label is no name",
       [](PPGLayout& l) {
         // This puts "dup" in the group's label only. The lookup compares names, so it finds
         // nothing.
         l.AddGroup(L"dup");
         l.EndGroup();
       },
       L"dup", nullptr},
      {"no such name", [](PPGLayout& l) { l.AddItem(L"text"); }, L"nope", nullptr},
  };
  PPGLayout layout = Add().GetPPGLayout();
  for (const Row& row : rows) {
    // The layout belongs to the type and lasts through the whole loop, so without this the items
    // of earlier rows would be found first.
    layout.Clear();
    row.build(layout);
    // Passing a CString asks for the item by name, as opposed to the lookup by index.
    PPGItem found = layout.GetItem(CString(row.wanted));
    EXPECT_EQ(found.IsValid(), row.label != nullptr) << row.name;
    // A null label means that no item is expected, so there is no text to compare.
    if (row.label) {
      EXPECT_EQ(found.GetLabel(), CString(row.label)) << row.name;
    }
  }
}

TEST_F(SceneTest, TheFixturePageGivesItsButtonForTheSharedName) {
  CustomProperty prop = Add();
  // Opening the page is what lets the type fill its layout; a property that was only added has an
  // empty one, as the tests above show. The assertion therefore comes before the layout is read.
  ASSERT_TRUE(xsisim::Page::Open(prop.GetRef()));
  PPGLayout layout = prop.GetPPGLayout();
  ASSERT_EQ(layout.GetCount(), 3);
  PPGItem dup = layout.GetItem(L"dup");
  // Both a parameter's control and a button are named "dup" here, and the lookup has to give the
  // button.
  EXPECT_EQ(dup.GetType(), siItemButton);
  EXPECT_EQ(dup.GetLabel(), CString(L"dup button"));
  EXPECT_EQ(layout.GetItem(L"text").GetControlType(), CString(siControlEdit));
}

// ---- InspectObj ----------------------------------------------------------

TEST_F(SceneTest, InspectObjOpensThePageOfAPropertyAndReportsIt) {
  CustomProperty prop = Add();
  // InspectObj declares five arguments. The four left empty take their defaults; only the object
  // is needed.
  CValueArray args(5);
  args[0] = prop.GetRef();
  xsisim::CommandRun run = xsisim::RunCommand(L"InspectObj", args);
  EXPECT_EQ(run.status, CStatus::OK);
  // Find looks for an existing page, so a valid result shows that the command opened it.
  xsisim::Page page = xsisim::Page::Find(prop.GetRef());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page.IsOpen());
  // The plug-in's own callback logs this line, which proves that opening the page reached its
  // code.
  EXPECT_TRUE(Logged(L"fx_props: event=1 source=FxProp", siInfoMsg));
  ASSERT_EQ(run.pagesOpened.size(), 1u);
  EXPECT_EQ(run.pagesOpened[0], prop.GetRef());

  // Inspecting again reopens the same page; a run through the seam, or a
  // page opened directly, reports to no one.
  run = xsisim::RunCommand(L"InspectObj", args);
  // A page that is opened again is reported again, even though it is not a new one.
  EXPECT_EQ(run.pagesOpened.size(), 1u);
  EXPECT_EQ(xsisim::Page::Find(prop.GetRef()), page);
  EXPECT_EQ(xsisim::Page::Open(prop.GetRef()), page);
  CValue out;
  // The seam's call has no list of opened pages to return, so here only the status and the
  // unchanged page can be checked.
  EXPECT_EQ(Application().ExecuteCommand(L"InspectObj", args, out), CStatus::OK);
  EXPECT_EQ(xsisim::Page::Find(prop.GetRef()), page);
}

TEST_F(SceneTest, InspectObjRefusesWhatIsNotAProperty) {
  CustomProperty prop = Add();
  struct Row {
    const char* name;
    CValue argument;
  };
  const Row rows[] = {
      {"no argument", CValue()},
      {"invalid reference", CValue(CRef())},
      {"a parameter", CValue(prop.GetParameter(L"text").GetRef())},
      {"the scene root", CValue(Root().GetRef())},
      {"a name", CValue(L"Scene_Root.FxProp")},
  };
  for (const Row& row : rows) {
    xsisim::ClearLog();
    CValueArray args;
    // An empty value is left out altogether, so the "no argument" row passes an empty list and not
    // a list with one empty entry.
    if (!row.argument.IsEmpty()) args.Add(row.argument);
    xsisim::CommandRun run = xsisim::RunCommand(L"InspectObj", args);
    // These fail because of the argument's kind. Compare the last part of the test, where the
    // argument is a property but its type is gone and the status is Fail.
    EXPECT_EQ(run.status, CStatus::InvalidArgument) << row.name;
    EXPECT_TRUE(run.pagesOpened.empty()) << row.name;
    EXPECT_TRUE(Logged(L"InspectObj", siErrorMsg)) << row.name;
  }
  // None of the rows opened the property's page by a detour, neither the one with its parameter
  // nor the one with its full name as text.
  EXPECT_FALSE(xsisim::Page::Find(prop.GetRef()));

  // A property whose type is no longer loaded has no page to open.
  CValueArray args;
  args.Add(prop.GetRef());
  // The property object was made before the unload, so the list built above still refers to it;
  // what has gone is the type that would supply the page.
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kProps), CStatus::OK);
  xsisim::CommandRun run = xsisim::RunCommand(L"InspectObj", args);
  EXPECT_EQ(run.status, CStatus::Fail);
  EXPECT_TRUE(run.pagesOpened.empty());
}

}  // namespace
