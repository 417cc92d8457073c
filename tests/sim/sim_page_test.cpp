// The simulated host's pages: the driver that opens a page, sets parameters
// and presses buttons, the events it sends, the user data the callbacks see,
// redraws, refusals, the page as text, and the command-line page session.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "xsi.h"

// The session is part of the command-line host; its source is compiled in
// here so it can be tested without the executable.
#include "page/page_session.h"

using namespace cli;  // xsisim's parts under test

using namespace XSI;

namespace {

using testsupport::TraceIndex;
using xsisim::Utf8;

// Plain substring search, so an empty part is found in any text.
bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// Each test starts with fx_props loaded, one FxProp property in the scene and its page open. The
// log is emptied last, so the page-open event of this setup does not appear in what Events()
// returns and a test can compare the whole list.
class PageTest : public testsupport::HostTest {
 protected:
  // The base fixture must run first, since the plug-in is loaded and the property added in the
  // scene it prepares. A failed assertion here is fatal, so the test body does not run with a page
  // that names nothing.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
    prop_ = Add(L"FxProp");
    page_ = xsisim::Page::Open(prop_.GetRef());
    ASSERT_TRUE(page_);
    xsisim::ClearLog();
  }

  // With no name given the property takes its type's name, which is why the events below carry
  // source=FxProp.
  static CustomProperty Add(const wchar_t* type, const wchar_t* name = L"") {
    return testsupport::AddProperty(type, name);
  }
  // What fx_props logged about the events it received, oldest first.
  std::vector<std::wstring> Events() const {
    std::vector<std::wstring> out;
    // Only information messages whose text begins with the prefix count: rfind from position 0 can
    // match nowhere but at the start. Errors and verbose lines of the host are left out, so the
    // tests can compare exact lists of events.
    for (const std::wstring& m : Messages(siInfoMsg))
      if (m.rfind(L"fx_props: ", 0) == 0) out.push_back(m);
    return out;
  }

  CustomProperty prop_;
  // A handle, not the page itself: opening the same property again gives an equal handle, and once
  // the property is deleted this one turns invalid by itself.
  xsisim::Page page_;
};

// ---- Opening -------------------------------------------------------------

TEST_F(PageTest, OpeningBuildsTheLayoutThenSendsThePageOpenEvent) {
  // A second property with its own name, so that the event's source cannot be mistaken for that of
  // the page the fixture opened.
  CustomProperty prop = Add(L"FxProp", L"Fresh");
  // Tracing starts after the property was added and just before the page opens, so that the calls
  // looked up below come from the opening.
  xsisim::EnableTrace(true);
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page.IsOpen());
  const long layout = TraceIndex(L"PPGLayout::Clear");
  const long opened = TraceIndex(L"Page::Event(1, Fresh)");
  // This check must come before the comparison. If the layout call were not found and gave a
  // negative index, any traced event would compare greater and the order would seem proven.
  ASSERT_GE(layout, 0);
  EXPECT_GT(opened, layout);
  // The whole list is compared, so this also shows that adding the property sent no event of its
  // own: the one line comes from opening the page.
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=1 source=Fresh"});
  EXPECT_EQ(prop.GetPPGLayout().GetCount(), 3);

  // Opening again builds the layout again (fx_props clears it first) and
  // sends the page-open event again.
  EXPECT_EQ(xsisim::Page::Open(prop.GetRef()), page);
  // The layout built by fx_props has three items. Had the second build added to the first, there
  // would be six here.
  EXPECT_EQ(prop.GetPPGLayout().GetCount(), 3);
  // The log was not cleared between the two openings, so it holds one page-open event from each.
  EXPECT_EQ(Events().size(), 2u);
}

// ---- Events and their sources --------------------------------------------

TEST_F(PageTest, EventsCarryTheirIdsSourcesAndButtons) {
  struct Row {
    const char* name;
    // Returns what the page's own call returned, so a row checks the status as well as the event
    // that reached the plug-in.
    std::function<CStatus(xsisim::Page&)> action;
    const wchar_t* logged;
  };
  // A changed parameter is itself the event's source (event=3), while a press has the property as
  // its source and carries the button's name beside it (event=4). Page::Press does not look the
  // name up: an unknown name and an empty one are sent on and succeed.
  const Row rows[] = {
      {"set a check box", [](xsisim::Page& p) { return p.Set(L"dup", CValue(true)); },
       L"fx_props: event=3 source=dup"},
      {"set a text", [](xsisim::Page& p) { return p.Set(L"text", CValue(L"x")); },
       L"fx_props: event=3 source=text"},
      {"press a button", [](xsisim::Page& p) { return p.Press(L"dup"); },
       L"fx_props: event=4 source=FxProp button=dup"},
      {"press an unknown button", [](xsisim::Page& p) { return p.Press(L"nope"); },
       L"fx_props: event=4 source=FxProp button=nope"},
      {"press no name", [](xsisim::Page& p) { return p.Press(L""); },
       L"fx_props: event=4 source=FxProp button="},
      {"tab change", [](xsisim::Page& p) { return p.SendEvent(siTabChange); },
       L"fx_props: event=5 source=FxProp"},
      {"an id the host does not name", [](xsisim::Page& p) { return p.SendEvent(7); },
       L"fx_props: event=7 source=FxProp"},
  };
  for (const Row& row : rows) {
    // Cleared before each row, so that the list compared below holds this row's event and none
    // from the rows before it.
    xsisim::ClearLog();
    EXPECT_EQ(row.action(page_), CStatus::OK) << row.name;
    EXPECT_EQ(Events(), std::vector<std::wstring>{row.logged}) << row.name;
  }
  // Counted over the opening and all the rows together, as the count belongs to the page and is
  // not reset by clearing the log.
  EXPECT_EQ(page_.Redraws(), 0);  // fx_props never asks for one
}

// The value given is converted before it is stored: the text "true" becomes a bool in dup, and the
// number 12 becomes the text "12" in text. Each is read back through the page and through the
// property, which must agree.
TEST_F(PageTest, SetStoresTheValueAsTheParameterType) {
  EXPECT_EQ(page_.Set(L"dup", CValue(L"true")), CStatus::OK);
  EXPECT_EQ(page_.Value(L"dup"), CValue(true));
  EXPECT_EQ(prop_.GetParameterValue(L"dup"), CValue(true));
  EXPECT_EQ(page_.Set(L"text", CValue(12)), CStatus::OK);
  EXPECT_EQ(page_.Value(L"text"), CValue(L"12"));
  EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(L"12"));
}

// One name the page does not have and one parameter that exists but holds a grid. Both are refused
// before the plug-in hears of them: the error names the parameter and no event is sent.
TEST_F(PageTest, SetRefusesParametersThePageCannotChange) {
  prop_.AddGridParameter(L"grid");
  for (const wchar_t* name : {L"nope", L"grid"}) {
    xsisim::ClearLog();
    EXPECT_EQ(page_.Set(name, CValue(L"x")), CStatus::Fail) << Utf8(name);
    EXPECT_TRUE(Logged(name, siErrorMsg)) << Utf8(name);
    EXPECT_TRUE(Events().empty()) << Utf8(name);
  }
}

// ---- Refusals ------------------------------------------------------------

// Set as a user sets it takes only what a user could give on the page; a
// refusal says why, keeps the value, sends no event and logs nothing. The
// plain Set still hands the plug-in anything, as a program may.
TEST_F(PageTest, SetAsAUserRefusesWhatNoUserCouldGiveAndSaysWhy) {
  prop_.AddGridParameter(L"grid");
  Parameter param;
  // The tuples must all have one type for the list to be deduced. make_tuple turns each name into
  // a plain pointer, and the values are wrapped in CValue, whatever they hold, for that reason.
  for (const auto& [name, type, value] :
       {std::make_tuple(L"note", CValue::siString, CValue(L"")),
        std::make_tuple(L"mode", CValue::siString, CValue(L"fast")),
        std::make_tuple(L"count", CValue::siInt4, CValue(3)),
        std::make_tuple(L"radius", CValue::siDouble, CValue(1.5))})
    ASSERT_EQ(prop_.AddParameter(name, type, siPersistable, name, L"", value, param), CStatus::OK);
  PPGLayout layout = prop_.GetPPGLayout();
  // It is the control type in the layout that makes note a static text. The parameter itself is an
  // ordinary string that a program can set.
  layout.AddItem(L"note", L"note", siControlStatic);
  CValueArray entries;
  // The list alternates label and value, so this makes two entries: Fast standing for fast and
  // Slow standing for slow. They differ only in case, which lets the rows below tell a label
  // ("Slow", refused) from a value ("slow", taken).
  for (const wchar_t* word : {L"Fast", L"fast", L"Slow", L"slow"}) entries.Add(CValue(word));
  layout.AddEnumControl(L"mode", entries, L"mode", siControlCombo);

  struct Row {
    const char* name;
    // A std::wstring and not a pointer, because one row's name holds a NUL and its full length has
    // to reach the page.
    std::wstring param;
    CValue value;
    // For the grid row this is what the page holds when the table is built, before any set is
    // tried. For the unknown name it is an empty value, as there is nothing to read.
    CValue stored;       // after the set: the new value, or the old one kept
    const wchar_t* why;  // the refusal's words; null when taken
  } rows[] = {
      {"a static text", L"note", CValue(L"typed"), CValue(L""),
       L"\"note\" is a static text; a user cannot type into it"},
      {"a combo value not listed", L"mode", CValue(L"Cobol"), CValue(L"fast"),
       L"\"mode\" is a combo of fast, slow; \"Cobol\" is not among them, so it keeps its value"},
      {"a combo entry's label", L"mode", CValue(L"Slow"), CValue(L"fast"),
       L"\"mode\" is a combo of fast, slow; \"Slow\" is not among them, so it keeps its value"},
      {"text for a whole number", L"count", CValue(L"abc"), CValue(3),
       L"\"count\" is a whole number (from -2147483648 to 2147483647); \"abc\" is not one, so "
       L"it keeps its value"},
      {"a fraction for a whole number", L"count", CValue(2.5), CValue(3),
       L"\"count\" is a whole number (from -2147483648 to 2147483647); \"2.5\" is not one, so "
       L"it keeps its value"},
      {"text for a number", L"radius", CValue(L"1.5x"), CValue(1.5),
       L"\"radius\" is a number; \"1.5x\" is not one, so it keeps its value"},
      {"a bool for a number", L"radius", CValue(true), CValue(1.5),
       L"\"radius\" is a number; \"true\" is not one, so it keeps its value"},
      {"a word for a check box", L"dup", CValue(L"yes"), CValue(false),
       L"\"dup\" is a check box; give true or false"},
      {"a number for a check box", L"dup", CValue(1), CValue(false),
       L"\"dup\" is a check box; give true or false"},
      {"a reference for a text", L"text", CValue(prop_.GetRef()), CValue(L"hello"),
       L"\"text\" is a text; a reference is not one, so it keeps its value"},
      {"a NUL in the text", L"text", xsisim::TextValue(std::wstring(L"a\0b", 3)), CValue(L"hello"),
       L"the value holds a NUL character, and the host's text ends at one"},
      {"a NUL in the name", std::wstring(L"text\0x", 6), CValue(L"x"), CValue(L"hello"),
       L"the value holds a NUL character, and the host's text ends at one"},
      {"no such parameter", L"nope", CValue(L"x"), CValue(), L"the page has no parameter \"nope\""},
      {"a grid", L"grid", CValue(L"x"), page_.Value(L"grid"),
       L"\"grid\" is a grid; a run of its plug-in fills it"},
      // What a user could give goes through.
      {"a bool for a check box", L"dup", CValue(true), CValue(true), nullptr},
      {"\"false\" for a check box", L"dup", CValue(L"false"), CValue(false), nullptr},
      {"decimal text for a whole number", L"count", CValue(L"1e3"), CValue(1000), nullptr},
      {"a whole double for a whole number", L"count", CValue(4.0), CValue(4), nullptr},
      {"an integer for a number", L"radius", CValue(2), CValue(2.0), nullptr},
      {"a combo entry's value", L"mode", CValue(L"slow"), CValue(L"slow"), nullptr},
      {"a number for a text", L"text", CValue(12), CValue(L"12"), nullptr},
  };
  for (const Row& row : rows) {
    // Each row starts from the same values, because a row that was taken leaves its value behind.
    // For example, "1e3" stores 1000 in count, which must not be what a later row finds there.
    prop_.PutParameterValue(L"dup", CValue(false));
    prop_.PutParameterValue(L"count", CValue(3));
    prop_.PutParameterValue(L"radius", CValue(1.5));
    prop_.PutParameterValue(L"mode", CValue(L"fast"));
    prop_.PutParameterValue(L"text", CValue(L"hello"));
    // Comes after the values were put back, so the counts below concern the page's set alone.
    xsisim::ClearLog();
    // Filled beforehand so that a set that succeeds is seen to empty it. A caller can reuse one
    // string for many sets without reading an old refusal.
    std::wstring why = L"(left over)";
    // This form with a third argument applies the user's rules and puts the reason in it. The form
    // with two arguments, used elsewhere in these tests, does not apply them.
    const CStatus status = page_.Set(row.param, row.value, why);
    EXPECT_EQ(Utf8(why), row.why ? Utf8(row.why) : std::string()) << row.name;
    EXPECT_EQ(status, row.why ? CStatus::Fail : CStatus::OK) << row.name;
    // The parameter the name reads as, up to a NUL in it.
    EXPECT_EQ(page_.Value(row.param.substr(0, row.param.find(L'\0'))), row.stored) << row.name;
    // A value that is taken sends its event even when nothing changes: "false" given to dup, which
    // is already false, still counts one.
    EXPECT_EQ(Events().size(), row.why ? 0u : 1u) << row.name;
    // A refusal is told to the caller through the words alone. A host that prints them would
    // otherwise show the same mistake twice, once from the log.
    EXPECT_TRUE(Messages(siErrorMsg).empty()) << row.name;
  }

  // Past the rules, a closed page is the page's own state: logged, no words.
  page_.Close();
  xsisim::ClearLog();
  std::wstring why;
  // The name and the value pass the user's rules here, so the call gets as far as the page, which
  // refuses because it is closed and reports that in the log.
  EXPECT_EQ(page_.Set(L"text", CValue(L"x"), why), CStatus::Fail);
  EXPECT_TRUE(why.empty()) << Utf8(why);
  EXPECT_TRUE(Logged(L"is not open", siErrorMsg));
  // A handle that names no page any more says so.
  ASSERT_TRUE(xsisim::DeleteProperty(prop_.GetRef()));
  EXPECT_EQ(page_.Set(L"text", CValue(L"x"), why), CStatus::Fail);
  EXPECT_EQ(Utf8(why), "the page's property no longer exists");
}

// The counterpart of the test above: the same kinds of value, given through the form with two
// arguments, reach the plug-in and are stored.
TEST_F(PageTest, PlainSetHandsThePlugInWhatNoUserCouldGive) {
  Parameter note;
  ASSERT_EQ(prop_.AddParameter(L"note", CValue::siString, siPersistable, L"note", L"",
                               CValue(L"read me"), note),
            CStatus::OK);
  PPGLayout(prop_.GetPPGLayout()).AddItem(L"note", L"note", siControlStatic);
  EXPECT_EQ(page_.Set(L"note", CValue(L"typed")), CStatus::OK);
  EXPECT_EQ(page_.Value(L"note"), CValue(L"typed"));
  // The number 1 is refused for a check box when set as a user. Here it is converted to the
  // parameter's type and stored as true.
  EXPECT_EQ(page_.Set(L"dup", CValue(1)), CStatus::OK);
  EXPECT_EQ(page_.Value(L"dup"), CValue(true));
  // One event for each of the two sets. Adding the parameter and its control sent none.
  EXPECT_EQ(Events().size(), 2u);
  // Only a text holding a NUL is refused: stored, it would be cut.
  xsisim::ClearLog();
  // The length 3 is given explicitly, because a string built from the pointer alone would stop at
  // the NUL and hold just "a", which would be accepted.
  EXPECT_EQ(page_.Set(L"note", xsisim::TextValue(std::wstring(L"a\0b", 3))), CStatus::Fail);
  EXPECT_TRUE(Logged(L"NUL character", siErrorMsg));
  EXPECT_EQ(page_.Value(L"note"), CValue(L"typed"));
}

// Closing sends one last event (event=2). From then on setting, pressing and sending all fail
// without reaching the plug-in, until the same property's page is opened again.
TEST_F(PageTest, AClosedPageRefusesUntilOpenedAgain) {
  page_.Close();
  EXPECT_FALSE(page_.IsOpen());
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=2 source=FxProp"});
  // Drops the close event, so that the empty list below speaks of the three refused calls.
  xsisim::ClearLog();
  EXPECT_EQ(page_.Set(L"text", CValue(L"x")), CStatus::Fail);
  EXPECT_EQ(page_.Press(L"dup"), CStatus::Fail);
  EXPECT_EQ(page_.SendEvent(5), CStatus::Fail);
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Logged(L"is not open", siErrorMsg));
  // The refused set did not touch the parameter either: it still has the value fx_props gave it.
  EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(L"hello"));
  EXPECT_EQ(xsisim::Page::Open(prop_.GetRef()), page_);  // the same page, open again
  // Asked through the handle held since the setup. Opening again revived that page and did not
  // make another, so old handles work again.
  EXPECT_TRUE(page_.IsOpen());
  EXPECT_EQ(page_.Press(L"dup"), CStatus::OK);
}

// Unloading a plug-in closes the pages of its types but leaves the properties in the scene. The
// page handle stays meaningful, yet pressing and opening fail until the type is loaded again.
TEST_F(PageTest, APageWhoseTypeIsUnloadedRefuses) {
  ASSERT_EQ(Application().UnloadPlugin(fixtures::kProps), CStatus::OK);
  // The page closed while its plug-in could still hear it.
  EXPECT_FALSE(page_.IsOpen());
  // The log was not cleared before the unload, and this event is in it, so the close must reach
  // the plug-in's callback before the plug-in is taken away.
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=2 source=FxProp"});
  xsisim::ClearLog();
  EXPECT_EQ(page_.Press(L"dup"), CStatus::Fail);
  EXPECT_TRUE(Logged(L"its property type FxProp is not loaded", siErrorMsg));
  xsisim::ClearLog();
  EXPECT_FALSE(xsisim::Page::Open(prop_.GetRef()));
  EXPECT_TRUE(Logged(L"its property type FxProp is not loaded", siErrorMsg));
  // Rendering still gives text here, saying why there is no page to draw. That differs from a page
  // whose property was deleted, which renders as nothing.
  EXPECT_TRUE(Contains(page_.Render(), L"not loaded"));

  // The type is known by its name: a new load serves the old property.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
  // Placed between the load and the opening, so that the single event compared below is known to
  // come from the opening.
  xsisim::ClearLog();
  EXPECT_EQ(xsisim::Page::Open(prop_.GetRef()), page_);
  EXPECT_TRUE(page_.IsOpen());
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=1 source=FxProp"});
}

TEST_F(PageTest, APageWhosePropertyIsGoneRefuses) {
  // A reference of its own to the deleted property, kept to ask Find and Open about it afterwards.
  const CRef gone = prop_.GetRef();
  ASSERT_TRUE(xsisim::DeleteProperty(gone));
  EXPECT_FALSE(page_.IsOpen());
  // The plug-in is told of the close when the property is deleted, though nobody called Close().
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=2 source=FxProp"});
  xsisim::ClearLog();
  // The page went with its property: the handle names nothing any more.
  EXPECT_FALSE(page_.IsValid());
  EXPECT_FALSE(page_.Property().IsValid());
  // A handle that names no page can still be called: the calls return failure, and reading the
  // property or the text gives an invalid property and an empty string.
  EXPECT_EQ(page_.Set(L"text", CValue(L"x")), CStatus::Fail);
  EXPECT_EQ(page_.Press(L"dup"), CStatus::Fail);
  EXPECT_EQ(page_.SendEvent(5), CStatus::Fail);
  EXPECT_TRUE(page_.Render().empty());
  EXPECT_FALSE(xsisim::Page::Find(gone));
  EXPECT_FALSE(xsisim::Page::Open(gone));
  EXPECT_TRUE(Logged(L"Cannot open a page", siErrorMsg));
  EXPECT_TRUE(Events().empty());

  // A new scene closes the pages of the old one the same way.
  CustomProperty other = Add(L"FxProp");
  // A fresh property and page are needed, because the fixture's own were deleted above.
  xsisim::Page page = xsisim::Page::Open(other.GetRef());
  ASSERT_TRUE(page);
  xsisim::NewScene();
  EXPECT_FALSE(page.IsOpen());
  EXPECT_EQ(page.Press(L"dup"), CStatus::Fail);
}

// ---- User data -----------------------------------------------------------

TEST_F(PageTest, UserDataBelongsToThePropertyItemAndStartsNull) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  CustomProperty second = Add(L"FxProp");
  CustomProperty sample = Add(L"SampleProp");
  // A page event's context for the property, as the host makes it for the
  // callbacks of the property's type, handed to fn while it lives.
  auto withContext = [](const CustomProperty& prop,
                        const std::function<void(PPGEventContext)>& fn) {
    // The type is looked up by name at each call, so the helper finds the newly loaded type after
    // the plug-in has been unloaded and loaded again.
    const CRef type = xsisim::FindPropertyType(prop.GetType().GetWideString());
    // A fatal assertion may stand only in a function returning void, which is why this helper
    // returns nothing and hands the context to fn.
    ASSERT_TRUE(type.IsValid());
    xsisim::WithContext(type, {prop.GetRef(), siOnInit, {}},
                        [&](const CRef& context) { fn(PPGEventContext(context)); });
  };
  auto userData = [&](const CustomProperty& prop) {
    // Starts with a text that no context would give. If the type were not found and fn did not
    // run, the checks for an empty value would fail and not pass by accident.
    CValue seen(L"not seen");
    withContext(prop, [&](PPGEventContext context) { seen = context.GetUserData(); });
    return seen;
  };
  EXPECT_TRUE(userData(prop_).IsEmpty());
  // An empty value converts to a null pointer, so a callback can test the pointer alone to learn
  // whether anything was stored yet.
  EXPECT_EQ(static_cast<void*>(userData(prop_)), nullptr);

  // Only its address matters: it is a pointer that nothing else in the test can yield by chance.
  int record = 0;
  withContext(prop_, [&](PPGEventContext first) {
    ASSERT_TRUE(first.IsValid());
    // Stored through the context of one property and read below through another's. The host keeps
    // the pointer as it is given, and it comes back unchanged.
    EXPECT_EQ(first.PutUserData(CValue(static_cast<void*>(&record))), CStatus::OK);
  });
  // Every instance of the type sees it; another type does not.
  EXPECT_EQ(static_cast<void*>(userData(second)), &record);
  EXPECT_EQ(static_cast<void*>(userData(sample)), nullptr);

  // A new load of the plug-in starts with nothing stored.
  Application().UnloadPlugin(fixtures::kProps);
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
  // The property itself outlived the unload, so the null shows that the data went with the old
  // registration of the type.
  EXPECT_EQ(static_cast<void*>(userData(second)), nullptr);
}

// The same rule seen with a plug-in's own callbacks: TovarinProp stores a record at the first
// page-open event and finds it again at the next, though each page belongs to another property.
TEST_F(PageTest, PageEventsOfEveryInstanceSeeTheTypesUserData) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  const CRef item = xsisim::FindPropertyType(L"TovarinProp");
  ASSERT_TRUE(item.IsValid());
  // Loading the plug-in does not store anything yet, so the pointer found after the first page
  // opens must come from that opening.
  EXPECT_EQ(xsisim::ItemUserData(item), nullptr);
  ASSERT_TRUE(xsisim::Page::Open(Add(L"TovarinProp").GetRef()));
  void* record = xsisim::ItemUserData(item);
  EXPECT_NE(record, nullptr);  // the page-open event stored its record
  ASSERT_TRUE(xsisim::Page::Open(Add(L"TovarinProp").GetRef()));
  EXPECT_EQ(xsisim::ItemUserData(item), record);  // found, not made again
}

// ---- Redraws and buttons -------------------------------------------------

TEST_F(PageTest, EachRefreshRequestCountsOneRedraw) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::Page page = xsisim::Page::Open(Add(L"TovarinProp").GetRef());
  ASSERT_TRUE(page);
  // A page keeps its own count, and opening is included in it, so the numbers below go up from 1
  // and not from 0.
  EXPECT_EQ(page.Redraws(), 1);  // the page-open event asks for one
  page.Set(L"code", CValue(L"x = 1"));
  EXPECT_EQ(page.Redraws(), 1);  // this change asks for none
  page.Set(L"show_details", CValue(true));
  EXPECT_EQ(page.Redraws(), 2);
  page.Press(L"unload");
  EXPECT_EQ(page.Redraws(), 3);
  // The unknown button's event is sent, but the plug-in does not answer it with a refresh, so the
  // count stays at 3.
  page.Press(L"nope");
  EXPECT_EQ(page.Redraws(), 3);
}

// The state is read from the layout item each time it is asked for. An attribute that is missing
// and one set to false mean the same: the button can be pressed.
TEST_F(PageTest, AButtonIsEnabledUnlessItsDisableAttributeIsTrue) {
  EXPECT_TRUE(page_.ButtonEnabled(L"dup"));
  // In fx_props dup names both a check box and a button. The item found here by that name is the
  // one whose attribute ButtonEnabled() reads, as the checks below show.
  PPGItem button = prop_.GetPPGLayout().GetItem(L"dup");
  button.PutAttribute(siUIButtonDisable, CValue(true));
  EXPECT_FALSE(page_.ButtonEnabled(L"dup"));
  button.PutAttribute(siUIButtonDisable, CValue(false));
  EXPECT_TRUE(page_.ButtonEnabled(L"dup"));
  // The answer is false for whatever is not a button, so false alone does not tell a disabled
  // button from a name the page does not have.
  EXPECT_FALSE(page_.ButtonEnabled(L"text"));  // a control, not a button
  EXPECT_FALSE(page_.ButtonEnabled(L"nope"));
}

// ---- The page as text ----------------------------------------------------

TEST_F(PageTest, RenderFramesGroupsWithTheirLabels) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kSample).IsValid());
  xsisim::Page page = xsisim::Page::Open(Add(L"SampleProp").GetRef());
  ASSERT_TRUE(page);
  // The underline is as long as the title. The frame fits its longest line: "[ ] shout it" has 12
  // characters, and a bar and a space on each side make 16, the length of the top and bottom
  // edges.
  const std::wstring expected =
      L"Scene_Root.SampleProp [SampleProp]\n"
      L"==================================\n"
      L"+- greeting ---+\n"
      L"| text: Hello  |\n"
      L"| [ ] shout it |\n"
      L"+--------------+\n";
  EXPECT_EQ(Utf8(page.Render()), Utf8(expected));

  // A width frames the page's own groups at least that wide.
  const std::wstring wide =
      L"Scene_Root.SampleProp [SampleProp]\n"
      L"==================================\n"
      L"+- greeting ---------+\n"
      L"| text: Hello        |\n"
      L"| [ ] shout it       |\n"
      L"+--------------------+\n";
  // Asked for 22 columns, the frame grows from 16 by padding each line with six more spaces or
  // dashes. The title and its underline stay as they were.
  EXPECT_EQ(Utf8(page.Render(22)), Utf8(wide));
  // The width is a minimum and not a limit: 10 is less than the 16 the group needs, so nothing is
  // cut. 0 asks for no minimum.
  EXPECT_EQ(Utf8(page.Render(10)), Utf8(expected));
  EXPECT_EQ(Utf8(page.Render(0)), Utf8(expected));
}

// The not-inspectable flag hides a parameter's control, value and label. Rendering reads flags and
// attributes anew each time, so changes show without the page being opened again.
TEST_F(PageTest, RenderShowsOnlyTheParametersThePageShows) {
  std::wstring text = page_.Render();
  EXPECT_TRUE(Contains(text, L"text: hello"));
  EXPECT_TRUE(Contains(text, L"[ ] dup box"));
  EXPECT_TRUE(Contains(text, L"[ dup button ] (press dup)"));

  prop_.GetParameter(L"text").PutCapabilityFlag(siNotInspectable, true);
  // Hides the check box named dup and not the button of the same name, which the next line
  // disables separately.
  prop_.GetParameter(L"dup").PutCapabilityFlag(siNotInspectable, true);
  prop_.GetPPGLayout().GetItem(L"dup").PutAttribute(siUIButtonDisable, CValue(true));
  text = page_.Render();
  EXPECT_FALSE(page_.Shown(L"text"));
  EXPECT_FALSE(Contains(text, L"hello"));
  EXPECT_FALSE(Contains(text, L"dup box"));
  // A button is no parameter: it stays, showing that it is disabled.
  EXPECT_TRUE(Contains(text, L"[ dup button ] (disabled)"));

  prop_.GetParameter(L"text").PutCapabilityFlag(siNotInspectable, false);
  EXPECT_TRUE(page_.Shown(L"text"));
  EXPECT_TRUE(Contains(page_.Render(), L"text: hello"));
}

TEST_F(PageTest, RenderShowsAGridAsAnAlignedTable) {
  // ManyCatsProp has no layout of its own: its page lists its parameters.
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kManyCats).IsValid());
  CustomProperty prop = Add(L"ManyCatsProp");
  // The value of a grid parameter is a reference to its grid. Filling the grid through it fills
  // what the page draws.
  GridData grid(static_cast<CRef>(prop.AddGridParameter(L"table").GetValue()));
  grid.PutColumnCount(2);
  grid.PutRowCount(2);
  grid.PutColumnLabel(0, L"Name");
  grid.PutColumnLabel(1, L"Count");
  grid.PutRowLabel(0, L"first");
  grid.PutRowLabel(1, L"second");
  CValueArray cells;
  // The cells are given row by row: alpha and 1 fill the first row, b and 22 the second.
  for (const CValue& v : {CValue(L"alpha"), CValue(1), CValue(L"b"), CValue(22)}) cells.Add(v);
  grid.PutData(cells);
  xsisim::Page page = xsisim::Page::Open(prop.GetRef());
  ASSERT_TRUE(page);
  const std::wstring expected =
      L"Scene_Root.ManyCatsProp [ManyCatsProp]\n"
      L"======================================\n"
      L"colour: red\n"
      L"table:\n"
      L"       | Name  | Count\n"
      L"-------+-------+------\n"
      L"first  | alpha | 1\n"
      L"second | b     | 22\n";
  EXPECT_EQ(Utf8(page.Render()), Utf8(expected));

  // With no rows the column of row labels goes away too, and the headings stay above a line saying
  // so. The page is not opened again: it draws the grid as it is now.
  grid.PutRowCount(0);
  EXPECT_TRUE(Contains(page.Render(), L"table:\nName | Count\n-----+------\n(no rows)\n"))
      << Utf8(page.Render());
}

TEST_F(PageTest, RenderShowsTheComboTheEditorAndTheButtonsStates) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  // Fixes the languages the combo offers, so the drawing does not depend on what the machine has.
  // It stands before the opening because the layout is built then.
  xsisim::SetInstalledLanguages({L"JScript", L"VBScript"});
  xsisim::Page page = xsisim::Page::Open(Add(L"TovarinProp").GetRef());
  ASSERT_TRUE(page);
  // Two lines, so that the editor's numbering can be seen on each.
  page.Set(L"code", CValue(L"first()\nsecond()"));
  const std::wstring text = page.Render();
  // Parts are looked for one at a time, so the text between them may change. In the combo, (*)
  // marks the current value, and each entry shows its label followed by its value in brackets.
  for (const wchar_t* part : {
           L"file path: (empty)",
           L"+- plug-in details ",
           L"[ ] show details",
           L"| script language: VBScript ",
           L"|   ( ) JScript Language [JScript] ",
           L"|   (*) VB Script Language [VBScript] ",
           L"code editor (VBScript):",
           L"  1 | first()",
           L"  2 | second()",
           L"[x] unload plug-in after code execution",
           L"[  unload   ] (disabled)",
           L"[    run    ]",
       })
    EXPECT_TRUE(Contains(text, part)) << Utf8(part) << "\nin:\n" << Utf8(text);
  // Both show switches are off: no warning text, no grid.
  EXPECT_FALSE(Contains(text, L"You need to click")) << Utf8(text);
  // The grid's heading must be missing as well as the warning, since each hangs on a switch of its
  // own.
  EXPECT_FALSE(Contains(text, L"Major Version")) << Utf8(text);

  // The plain set takes a value the combo does not list. The page then has no entry to mark and
  // says so beside the value.
  page.Set(L"language", CValue(L"Python"));
  EXPECT_TRUE(Contains(page.Render(), L"script language: Python  (not among the entries)"));
}

// ---- The command-line page session ---------------------------------------

class PageSessionTest : public PageTest {
 protected:
  // Runs a whole script against page_ and returns the session's exit status, 0 when every action
  // worked and 1 otherwise. What a script changed stays for the next call in the same test, as the
  // page and the property are the fixture's.
  int Session(const std::string& script, bool interactive = false) {
    std::istringstream in(script);
    // Drops the output of the call before, so that Out() and Printed() speak of the latest
    // session.
    out_.str("");
    return RunPageSession(page_, in, out_, interactive);
  }
  std::string Out() const { return out_.str(); }
  bool Printed(const std::string& part) const { return out_.str().find(part) != std::string::npos; }

  std::ostringstream out_;
};

TEST_F(PageSessionTest, SetsShowsAndStopsAtQuit) {
  EXPECT_EQ(Session("# a comment\n"
                    "\n"
                    "set text hello  world  \r\n"
                    "set dup true\n"
                    "quit\n"
                    "set text never\n"),
            0);
  // The two spaces inside the value are kept, while the two after it and the carriage return are
  // dropped.
  EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(L"hello  world"));
  EXPECT_EQ(prop_.GetParameterValue(L"dup"), CValue(true));
  EXPECT_TRUE(Printed("text: hello  world\n"));
  EXPECT_TRUE(Printed("[x] dup box"));
  // Two events for the two sets before quit. The set after quit was not read, or there would be a
  // third.
  EXPECT_EQ(Events().size(), 2u);  // comments and blanks send nothing

  // An empty value empties a text; show prints the page as it is.
  EXPECT_EQ(Session("set text\nshow\n"), 0);
  EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(L""));
  EXPECT_TRUE(Printed("text: (empty)"));
}

// An action prints the page only if its drawing differs from before, then what it logged. An
// action such as show prints the page in any case.
TEST_F(PageSessionTest, ThePageIsPrintedOnlyWhenItChanged) {
  // Only what the action logged: the page did not change.
  EXPECT_EQ(Session("press dup\n"), 0);
  EXPECT_EQ(Events(), std::vector<std::wstring>{L"fx_props: event=4 source=FxProp button=dup"});
  EXPECT_EQ(Out(), "log:\n// INFO : fx_props: event=4 source=FxProp button=dup\n");
  // Setting the value it already had still sends the change event, which is logged, but the
  // drawing is the same and so is not printed.
  EXPECT_EQ(Session("set text hello\n"), 0);  // the value it had
  EXPECT_EQ(Out(), "log:\n// INFO : fx_props: event=3 source=text\n");
  EXPECT_EQ(Session("show\n"), 0);
  // No log part follows, although the earlier sessions logged lines: each action shows what was
  // logged during itself.
  EXPECT_EQ(Out(),
            "Scene_Root.FxProp [FxProp]\n"
            "==========================\n"
            "text: hello\n"
            "[ ] dup box\n"
            "[ dup button ] (press dup)\n");
}

TEST_F(PageSessionTest, MistakesGetAOneLineMessageAndFailTheSession) {
  struct Row {
    const char* script;
    const char* message;
  };
  const Row rows[] = {
      {"frobnicate now\n", "unknown action \"frobnicate\"; type help for the list of actions\n"},
      {"set\n", "set: give a parameter and a value: set NAME VALUE\n"},
      {"set nope 1\n", "set: the page has no parameter \"nope\"\n"},
      {"set dup yes\n", "set: \"dup\" is a check box; give true or false\n"},
      {"press\n", "press: give the name of a button: press BUTTON\n"},
      {"press nope\n", "press: the page has no button \"nope\"\n"},
      {"SET text x\n", "unknown action \"SET\"; type help for the list of actions\n"},
  };
  for (const Row& row : rows) {
    // Each script ends with a show that works, yet the status is 1: one mistake fails the session
    // even when later actions succeed.
    EXPECT_EQ(Session(std::string(row.script) + "show\n"), 1) << row.script;
    // The message, then the session goes on with the next line.
    EXPECT_EQ(Out().rfind(row.message, 0), 0u) << row.script << Out();
    EXPECT_TRUE(Printed("text: hello")) << row.script;
  }
  EXPECT_EQ(prop_.GetParameterValue(L"dup"), CValue(false));
  // The session looks a button up before it presses it, so "nope" sends nothing here, whereas
  // Page::Press hands the same name on to the plug-in.
  EXPECT_TRUE(Events().empty());
}

TEST_F(PageSessionTest, ADisabledButtonCannotBePressed) {
  PPGLayout(prop_.GetPPGLayout()).GetItem(L"dup").PutAttribute(siUIButtonDisable, CValue(true));
  EXPECT_EQ(Session("press dup\n"), 1);
  // This is the entire output. The session refuses by itself, so there is no page, no log and no
  // event.
  EXPECT_EQ(Out(), "press: \"dup\" is disabled\n");
  EXPECT_TRUE(Events().empty());
}

TEST_F(PageSessionTest, ActionsThePageRefusesFailTheSession) {
  prop_.AddGridParameter(L"grid");
  // These sets follow the user's rules, so the session prints the page's words for a refusal.
  EXPECT_EQ(Session("set grid 1\n"), 1);
  EXPECT_TRUE(Printed("\"grid\" is a grid"));
  // A static text is read, not typed into; the plug-in still sets it.
  Parameter note;
  ASSERT_EQ(prop_.AddParameter(L"note", CValue::siString, siPersistable, L"note", L"",
                               CValue(L"read me"), note),
            CStatus::OK);
  // The layout is copied, but the copy reaches the property's own layout: the session below
  // already sees note as a static text.
  PPGLayout(prop_.GetPPGLayout()).AddItem(L"note", L"note", siControlStatic);
  EXPECT_EQ(Session("set note typed\n"), 1);
  EXPECT_TRUE(Printed("\"note\" is a static text; a user cannot type into it"));
  EXPECT_EQ(prop_.GetParameterValue(L"note"), CValue(L"read me"));
  page_.Close();
  EXPECT_EQ(Session("press dup\n"), 1);
  // A closed page is found out by the press itself, after the session's own checks passed. So the
  // output gives the status in hexadecimal and then the error the page logged.
  EXPECT_EQ(Out(),
            "press dup: failed (0x80004005)\n"
            "log:\n"
            "// ERROR : Cannot press dup: the page of Scene_Root.FxProp is not open.\n");
}

// Text that is not a value of the parameter's type is refused with a message
// naming the parameter and its type; the value stays.
TEST_F(PageSessionTest, ATypedValueMustBeOfTheParametersType) {
  // AddParameter() needs somewhere to put the new parameter. The one variable serves all three
  // calls, since the parameters are used by name afterwards.
  Parameter param;
  ASSERT_EQ(
      prop_.AddParameter(L"count", CValue::siInt4, siPersistable, L"count", L"", CValue(3), param),
      CStatus::OK);
  ASSERT_EQ(prop_.AddParameter(L"radius", CValue::siDouble, siPersistable, L"radius", L"",
                               CValue(1.5), param),
            CStatus::OK);
  ASSERT_EQ(prop_.AddParameter(L"mode", CValue::siString, siPersistable, L"mode", L"",
                               CValue(L"fast"), param),
            CStatus::OK);
  CValueArray entries;
  // Label and value in turn, as the combo wants them: the refusal below lists the values fast and
  // slow and not the labels.
  for (const wchar_t* word : {L"Fast", L"fast", L"Slow", L"slow"}) entries.Add(CValue(word));
  PPGLayout(prop_.GetPPGLayout()).AddEnumControl(L"mode", entries, L"mode", siControlCombo);
  struct Row {
    const char* line;
    const wchar_t* name;
    CValue stored;        // after the line: the new value, or the old one kept
    // Just a part of the message, enough to tell which rule refused. It also decides the expected
    // status: 1 with a refusal, 0 without one.
    const char* refusal;  // printed; null when taken
  } rows[] = {
      {"set count 12", L"count", CValue(12), nullptr},
      {"set count -7", L"count", CValue(-7), nullptr},
      {"set count 2.7", L"count", CValue(3), "\"count\" is a whole number"},
      {"set count abc", L"count", CValue(3), "\"abc\" is not one, so it keeps its value"},
      {"set count 3000000000", L"count", CValue(3), "\"count\" is a whole number"},
      {"set count", L"count", CValue(3), "\"count\" is a whole number"},
      {"set radius 2.25", L"radius", CValue(2.25), nullptr},
      {"set radius 1e3", L"radius", CValue(1000.0), nullptr},
      {"set radius abc", L"radius", CValue(1.5), "\"radius\" is a number; \"abc\" is not one"},
      {"set radius 1.5x", L"radius", CValue(1.5), "\"radius\" is a number"},
      {"set radius inf", L"radius", CValue(1.5), "\"radius\" is a number"},
      {"set mode slow", L"mode", CValue(L"slow"), nullptr},
      {"set mode Cobol", L"mode", CValue(L"fast"),
       "\"mode\" is a combo of fast, slow; \"Cobol\" is not among them"},
  };
  for (const Row& row : rows) {
    // Each line starts from the values the parameters were made with.
    prop_.PutParameterValue(L"count", CValue(3));
    prop_.PutParameterValue(L"radius", CValue(1.5));
    // The combo's value is put back as well, since the row that sets slow comes before the one
    // that expects fast to be kept.
    prop_.PutParameterValue(L"mode", CValue(L"fast"));
    EXPECT_EQ(Session(std::string(row.line) + "\n"), row.refusal ? 1 : 0) << row.line;
    // Checked for refused lines too: 3000000000 is above 2147483647, the largest whole number the
    // parameter holds, and count keeps its 3 and is not given a clipped value.
    EXPECT_EQ(prop_.GetParameterValue(row.name), row.stored) << row.line;
    if (row.refusal) {
      EXPECT_TRUE(Printed(row.refusal)) << row.line << "\n" << Out();
    }
  }
  // The help shows numbers as numbers.
  Session("help\n");
  // The types line up in a column two spaces after the longest name: radius has 6 letters, so
  // count, with 5, gets three spaces.
  EXPECT_TRUE(Printed("count   whole number")) << Out();
  EXPECT_TRUE(Printed("radius  number")) << Out();
}

// Large input costs what it holds, not more: a line past the bound ends the
// session failed, and a long value is drawn cut, not padded to its width.
TEST_F(PageSessionTest, LargeInputIsBounded) {
  // The shift makes 2097152 characters, twice the bound. The second line would be valid by itself
  // and is there to show that reading stopped.
  EXPECT_EQ(Session("set text " + std::string(2 << 20, 'x') + "\nset text after\n"), 1);
  EXPECT_TRUE(
      Printed("the input holds a line longer than 1048576 bytes; the session reads no "
              "further"));
  // Nothing after the refused line was taken.
  EXPECT_NE(prop_.GetParameterValue(L"text"), CValue(L"after"));

  // This line is long but under the bound, so it is accepted whole. What is limited now is the
  // drawing.
  EXPECT_EQ(Session("set text " + std::string(100000, 'y') + "\nshow\n"), 0);
  size_t widest = 0;
  std::istringstream lines(Out());
  for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
  // The ceiling is loose on purpose of layout changes: it needs only to be far from the 100000
  // characters of the value.
  EXPECT_LE(widest, 300u) << "a drawn line " << widest << " wide";
  EXPECT_TRUE(Printed("yyy..."));
  // Cutting concerns what is printed. The parameter holds every character.
  EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(std::wstring(100000, L'y').c_str()));
}

TEST_F(PageSessionTest, WhatAnActionLoggedIsShownUnderThePage) {
  struct Row {
    const char* name;
    const char* script;
    std::string out;  // the whole output
  };
  // The drawings written out: made by Render(), they would follow it wrong.
  const std::string drawn =
      "Scene_Root.FxProp [FxProp]\n"
      "==========================\n"
      "text: hello\n"
      "[ ] dup box\n"
      "[ dup button ] (press dup)\n";
  // Differs from the drawing above in the check box alone, which is what makes the session print
  // the page.
  const std::string changed =
      "Scene_Root.FxProp [FxProp]\n"
      "==========================\n"
      "text: hello\n"
      "[x] dup box\n"
      "[ dup button ] (press dup)\n";
  const Row rows[] = {
      {"the page unchanged", "press dup\n",
       "log:\n// INFO : fx_props: event=4 source=FxProp button=dup\n"},
      {"the page changed", "set dup true\n",
       changed + "log:\n// INFO : fx_props: event=3 source=dup\n"},
      {"each action its own", "press dup\nshow\nhelp\nset nope 1\n",
       "log:\n// INFO : fx_props: event=4 source=FxProp button=dup\n" + drawn +
           "set: the page has no parameter \"nope\"\n"},
  };
  for (const Row& row : rows) {
    // Puts the check box back to unchecked, so that setting it to true is a change in the row that
    // expects the page to be drawn.
    prop_.PutParameterValue(L"dup", CValue(false));
    // The status is not checked, because one row ends in a mistake on purpose and the others do
    // not. The output is what is compared.
    Session(row.script);
    std::string out = Out();
    // The help's text is not what this is about.
    const size_t help = out.find("Actions, one per line:");
    // Cuts from the help's first words up to the message of the action after it. If that message
    // were missing, the rest of the output would go and the comparison would fail.
    if (help != std::string::npos) out.erase(help, out.find("set: the page") - help);
    EXPECT_EQ(out, row.out) << row.name;
  }

  // A message's control characters are escaped; the log is as it was.
  xsisim::Page odd = xsisim::Page::Open(Add(L"FxProp", L"two\nlines\x1b[2J").GetRef());
  ASSERT_TRUE(odd);
  // Closed so that the press logs an error, and that error quotes the property's name with its
  // line break and escape character.
  odd.Close();
  std::istringstream in("press dup\n");
  std::ostringstream out;
  EXPECT_EQ(RunPageSession(odd, in, out, false), 1);
  EXPECT_EQ(
      out.str(),
      "press dup: failed (0x80004005)\n"
      "log:\n"
      "// ERROR : Cannot press dup: the page of Scene_Root.two\\nlines\\x1B[2J is not open.\n");
  // The log keeps the raw characters. They are escaped where the session prints them, so that a
  // name can neither break the line nor steer the terminal.
  EXPECT_TRUE(Logged(L"Scene_Root.two\nlines\x1b[2J is not open", siErrorMsg));
}

TEST_F(PageSessionTest, AFailedRunsErrorIsShownUnderThePage) {
  if (!testsupport::HavePython()) GTEST_SKIP() << "This build has no Python engine.";
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::Page page = xsisim::Page::Open(Add(L"TovarinProp").GetRef());
  ASSERT_TRUE(page);
  // The code is an unclosed call, which Python cannot parse, so both runs fail in the same way and
  // the second leaves the drawing unchanged.
  std::istringstream in("set filepath " + Utf8(fixtures::kSample) +
                        "\nset language Python\nset code broken(\npress run\npress run\n");
  std::ostringstream out;
  // The press itself worked, so the session succeeds: an error in the script that was run is
  // reported in the log and not in the exit status.
  EXPECT_EQ(RunPageSession(page, in, out, false), 0);
  // Each run: the page when it changed, then its log, the error among it.
  const std::string text = out.str();
  // The run button is the last line of the drawing, so this matches a page with a log directly
  // under it.
  const size_t first = text.find("[    run    ]\nlog:\n");
  ASSERT_NE(first, std::string::npos) << text;
  const size_t error = text.find("\n// ERROR : Python error: SyntaxError: ", first);
  EXPECT_NE(error, std::string::npos) << text;
  // The second run leaves the page as it was: only its log.
  const size_t second = text.find("\nlog:\n// VERBOSE : ", error);
  ASSERT_NE(second, std::string::npos) << text;
  // No run button is drawn after this point, so the second run printed no page.
  EXPECT_EQ(text.find("[    run    ]", second), std::string::npos) << text;
  EXPECT_NE(text.find("\n// ERROR : Python error: SyntaxError: ", second), std::string::npos)
      << text;
}

TEST_F(PageSessionTest, AHereDocumentSetsTheLinesUpToItsMarker) {
  // An array, so that sizeof gives the full length with the NUL inside. Built from a pointer, the
  // string would end after "ab". One is taken off below for the terminator the compiler adds.
  static const char kNulHereDocument[] = "set text <<END\nab\0c\nEND\nshow\n";
  struct Row {
    const char* name;
    std::string script;
    int status;
    const wchar_t* value;  // the text parameter's value afterwards
    // The drawing puts a space where the value has a line break, so "first\nsecond" shows as
    // "first second" while the parameter keeps both lines.
    const char* printed;   // a part of the output
  };
  // The marker must be the only word after the parameter's name, and a line equal to it ends the
  // text. Backslashes are not interpreted in either form. Where the input ends early or a line
  // holds a NUL, the value stays hello and the session fails.
  const Row rows[] = {
      {"two lines", "set text <<END\nfirst\nsecond\nEND\n", 0, L"first\nsecond",
       "text: first second\n"},
      {"any word, carriage returns dropped", "set text <<EOT\r\n  a\\n b\r\nEND\r\nEOT\r\n", 0,
       L"  a\\n b\nEND", "text:   a\\n b END\n"},
      {"no lines empties the text", "set text <<END\nEND\nshow\n", 0, L"", "text: (empty)\n"},
      {"the session goes on after the marker", "set text <<END\nx\nEND\nset dup true\n", 0, L"x",
       "[x] dup box"},
      {"a one-line value stays literal", "set text a\\nb\n", 0, L"a\\nb", "text: a\\nb\n"},
      {"a marker and more is a one-line value", "set text <<END now\n", 0, L"<<END now",
       "text: <<END now\n"},
      {"the input ends before the marker", "set text <<END\nfirst\n", 1, L"hello",
       "set text: the input ended before the line \"END\"\n"},
      {"a line holding a NUL", std::string(kNulHereDocument, sizeof kNulHereDocument - 1), 1,
       L"hello",
       "refused: set text: a line holds a NUL character, and the host's text ends at one\n"},
  };
  for (const Row& row : rows) {
    // Restored for each row, so the rows that are refused can be told by the value still being
    // hello.
    prop_.PutParameterValue(L"text", CValue(L"hello"));
    prop_.PutParameterValue(L"dup", CValue(false));
    EXPECT_EQ(Session(row.script), row.status) << row.name << "\n" << Out();
    EXPECT_EQ(prop_.GetParameterValue(L"text"), CValue(row.value)) << row.name;
    EXPECT_TRUE(Printed(row.printed)) << row.name << ": no \"" << row.printed << "\" in\n" << Out();
  }
}

TEST_F(PageSessionTest, AHereDocumentPromptsItsLinesWhenInteractive) {
  EXPECT_EQ(Session("set text <<END\nfirst\nEND\nquit\n", true), 0);
  // The input is not echoed, so the prompts run together: "page> " for the set, then "  ... " for
  // the line "first" and again for the marker.
  EXPECT_EQ(Out().rfind("page>   ...   ... ", 0), 0u) << Out();
}

TEST_F(PageSessionTest, HelpListsThePagesParametersAndButtons) {
  // Each row changes the page further, then asks for the help.
  struct Row {
    const char* name;
    std::function<void(CustomProperty&)> change;
    const char* listed;  // the help after the list of actions
  };
  // The rows build on each other: the parameter hidden and the button disabled in the third are
  // still so in the fourth. Their order matters.
  const Row rows[] = {
      {"as it opens", [](CustomProperty&) {},
       "The page's parameters (set NAME VALUE):\n"
       "  text  text       hello\n"
       "  dup   check box  false\n"
       "The page's buttons (press BUTTON):\n"
       "  dup   enabled\n"},
      {"a long value shortened, its control characters escaped",
       [](CustomProperty& p) {
         // The value has 58 characters, 8 before the x's and 50 of them, more than the help shows.
         // The joined string is a temporary that lasts to the end of this statement, long enough
         // for CValue to be built and stored.
         p.PutParameterValue(L"text", CValue((L"one\ttwo\n" + std::wstring(50, L'x')).c_str()));
         p.PutParameterValue(L"dup", CValue(true));
       },
       "The page's parameters (set NAME VALUE):\n"
       "  text  text       one\\ttwo\\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\n"
       "  dup   check box  true\n"
       "The page's buttons (press BUTTON):\n"
       "  dup   enabled\n"},
      {"a hidden parameter left out, a disabled button",
       [](CustomProperty& p) {
         p.GetParameter(L"text").PutCapabilityFlag(siNotInspectable, true);
         p.GetPPGLayout().GetItem(L"dup").PutAttribute(siUIButtonDisable, CValue(true));
       },
       "The page's parameters (set NAME VALUE):\n"
       "  dup  check box  true\n"
       "The page's buttons (press BUTTON):\n"
       "  dup  disabled\n"},
      {"a grid and a static text",
       [](CustomProperty& p) {
         p.AddGridParameter(L"grid");
         Parameter note;
         p.AddParameter(L"note", CValue::siString, siPersistable, L"note", L"", CValue(L""), note);
         p.GetPPGLayout().AddItem(L"note", L"note", siControlStatic);
       },
       "The page's parameters (set NAME VALUE):\n"
       "  dup   check box    true\n"
       "  grid  grid         (0 rows; a run fills it)\n"
       "  note  static text  (empty)\n"
       "The page's buttons (press BUTTON):\n"
       "  dup   disabled\n"},
  };
  for (const Row& row : rows) {
    row.change(prop_);
    EXPECT_EQ(Session("help\n"), 0) << row.name;
    const size_t listed = Out().find("The page's parameters");
    // Fatal, because substr() below throws when it is given a position past the end.
    ASSERT_NE(listed, std::string::npos) << row.name << "\n" << Out();
    EXPECT_EQ(Out().rfind("Actions, one per line:", 0), 0u) << row.name;
    // Compared through to the end of the output, so nothing may follow the list of buttons.
    EXPECT_EQ(Out().substr(listed), row.listed) << row.name;
  }
}

// The widest line that counts of each page the session printed (each
// starts at its title line).
std::vector<size_t> WidestPerPage(const std::string& out, const std::string& title,
                                  const std::function<bool(const std::string&)>& counts) {
  // One number for each title line found, in the order printed. Lines before the first title
  // belong to no page and are skipped.
  std::vector<size_t> widths;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The entry is made before the line is measured, so the title counts toward its own page if
    // counts() accepts it.
    if (line == title) widths.push_back(0);
    if (!widths.empty() && counts(line)) widths.back() = std::max(widths.back(), line.size());
  }
  return widths;
}

// Every line of the page, the log under it left out.
std::vector<size_t> PageWidths(const std::string& out, const std::string& title) {
  return WidestPerPage(out, title, [](const std::string& line) {
    // Leaves out the log's heading and its messages, which begin with "// ". Their length has
    // nothing to do with the page's width.
    return line.rfind("log:", 0) != 0 && line.rfind("// ", 0) != 0;
  });
}

// Only the frames' lines ("+- ...", "| ...").
std::vector<size_t> FrameWidths(const std::string& out, const std::string& title) {
  return WidestPerPage(out, title, [](const std::string& line) {
    return !line.empty() && (line[0] == '+' || line[0] == '|');
  });
}

TEST_F(PageSessionTest, ThePageKeepsTheWidestWidthItWasPrintedAt) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::Page page = xsisim::Page::Open(Add(L"TovarinProp").GetRef());
  ASSERT_TRUE(page);
  // The width of the page drawn with no minimum, taken before any session runs, as the least the
  // sessions may print.
  const size_t opened = PageWidths(Utf8(page.Render()), "Scene_Root.TovarinProp [TovarinProp]")[0];
  struct Row {
    const char* name;
    const char* script;
  };
  const Row rows[] = {
      {"a wider page, then a narrower one", "set show_details true\nset show_details false\n"},
      {"narrower after wider, shown again",
       "show\nset show_items true\nset show_items false\nshow\n"},
  };
  // Both rows use the same page, but each starts a session of its own.
  for (const Row& row : rows) {
    std::istringstream in(row.script);
    std::ostringstream out;
    EXPECT_EQ(RunPageSession(page, in, out, false), 0) << row.name;
    const std::vector<size_t> widths =
        PageWidths(out.str(), "Scene_Root.TovarinProp [TovarinProp]");
    ASSERT_GE(widths.size(), 2u) << row.name << "\n" << out.str();
    // Never narrower than a page printed before it.
    for (size_t i = 1; i < widths.size(); ++i)
      EXPECT_GE(widths[i], widths[i - 1]) << row.name << "\n" << out.str();
    // The last two are equal because the final page, whose content needs less room, was drawn at
    // the width the one before it had reached.
    EXPECT_EQ(widths[widths.size() - 1], widths[widths.size() - 2]) << row.name << "\n"
                                                                    << out.str();
    EXPECT_GE(widths.front(), opened) << row.name;
  }
  // The drawing itself is as narrow as it needs: the session widened it.
  EXPECT_LT(PageWidths(Utf8(page.Render()), "Scene_Root.TovarinProp [TovarinProp]")[0],
            PageWidths(Utf8(page.Render(80)), "Scene_Root.TovarinProp [TovarinProp]")[0]);
}

TEST_F(PageSessionTest, ALineOutsideTheFramesLeavesTheirWidth) {
  ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
  xsisim::Page page = xsisim::Page::Open(Add(L"TovarinProp").GetRef());
  ASSERT_TRUE(page);
  const std::string title = "Scene_Root.TovarinProp [TovarinProp]";
  // The width of the groups alone. The path set below is to leave exactly this unchanged.
  const size_t framed = FrameWidths(Utf8(page.Render()), title)[0];
  // A file path far wider than the groups is drawn on its own line, above them.
  const std::string path = "/" + std::string(120, 'p') + ".so";
  std::istringstream in("set filepath " + path + "\nshow\nshow\n");
  std::ostringstream out;
  EXPECT_EQ(RunPageSession(page, in, out, false), 0);
  const std::vector<size_t> widths = FrameWidths(out.str(), title);
  // Three drawings: the changed page after the set, and one for each show.
  ASSERT_EQ(widths.size(), 3u) << out.str();
  for (size_t width : widths) EXPECT_EQ(width, framed) << out.str();
}

TEST_F(PageSessionTest, APromptOnlyWhenInteractive) {
  EXPECT_EQ(Session("help\nquit\n", true), 0);
  EXPECT_EQ(Out().rfind("page> Actions, one per line:", 0), 0u) << Out();
  EXPECT_TRUE(Printed("set NAME VALUE"));
  EXPECT_TRUE(Printed("press BUTTON"));
  // Searching from 6 skips the first prompt, which is six characters long. When the next prompt
  // found is also the last one, there are exactly two, for help and for quit.
  EXPECT_EQ(Out().find("page> ", 6), Out().rfind("page> "));  // one more: before quit

  EXPECT_EQ(Session("help\n"), 0);
  EXPECT_FALSE(Printed("page>"));
  // The end of the input ends an interactive session on a new line.
  EXPECT_EQ(Session("", true), 0);
  // The prompt was already printed when the input turned out to be empty, so a line break is added
  // to leave the cursor on a fresh line. This is not a failure.
  EXPECT_EQ(Out(), "page> \n");
}

}  // namespace
