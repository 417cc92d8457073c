// A plug-in's shape as the host gives it, and how two shapes compare: which
// changes break a script that calls the plug-in and which do not.
#include "shape/shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/text.h"

using namespace cli;  // xsisim's parts under test

namespace {

using shape::Argument;
using shape::Change;
using shape::Item;
using shape::Parameter;
using shape::Plugin;
using shape::Value;

// Builds a command item whose two names are the same text. The arguments come in by value and are
// moved in; returns defaults to true, so two commands built without it never differ in their
// return value.
Item Command(const std::string& name, std::vector<Argument> arguments, bool returns = true) {
  Item item;
  item.type = "Command";
  item.name = item.scriptingName = name;
  item.returnsValue = returns;
  item.arguments = std::move(arguments);
  return item;
}

// Unlike Command, this sets no scriptingName, yet the expected lines still read "~ Prop:", so
// Compare has to name such an item by its plain name.
Item Property(const std::string& name, std::vector<Parameter> parameters) {
  Item item;
  item.type = "Property";
  item.name = name;
  item.parameters = std::move(parameters);
  return item;
}

// Wraps one item in a plug-in. With the default name and version on both sides of a case, only
// differences in the item can show up as changes.
Plugin One(Item item, const std::string& name = "P", const std::string& version = "1.0") {
  return {name, version, {std::move(item)}};
}

// A value is its type followed by its text. The type "empty" marks an argument without a default:
// adding b at the end with kText is compatible, while adding it with kNone is breaking.
const Value kInt{"integer", "2"}, kText{"string", "a"}, kNone{"empty", ""};

// One row of the table: two shapes and what Compare must report on going from before to after.
// Swapping the two is a different case: losing a return value breaks callers, gaining one does
// not.
struct Case {
  const char* name;
  Plugin before, after;
  // The order counts, since the test checks the changes index by index. Each entry is the breaking
  // flag, then the exact text.
  std::vector<Change> changes;
};

std::vector<Case> Cases() {
  const Argument a{"a", kInt}, b{"b", kText}, c{"c", kInt};
  // The last field is the capabilities, a set of bits. 4 alone is reported as "persistable"; the
  // read-only case sets 4 | 2 and is reported as "read-only, persistable".
  const Parameter size{"size", "integer", {"integer", "4"}, 4};
  // Positions in the texts count from one, so the argument at index 1 is the "2nd". Where a case
  // has both, the addition is expected before the removal, as in "+ Command New" before "- Command
  // Old".
  return {
      {"the same shape", One(Command("Cmd", {a, b})), One(Command("Cmd", {a, b})), {}},
      {"an argument added at the end with a default",
       One(Command("Cmd", {a})),
       One(Command("Cmd", {a, b})),
       {{false, "~ Cmd: argument b added at the end (2nd), default string \"a\""}}},
      {"an argument added at the end without one",
       One(Command("Cmd", {a})),
       One(Command("Cmd", {a, {"b", kNone}})),
       {{true,
         "~ Cmd: argument b added (2nd) without a default: a caller that passes none gets an "
         "empty value"}}},
      {"an argument added in front of others",
       One(Command("Cmd", {a})),
       One(Command("Cmd", {b, a})),
       {{true, "~ Cmd: argument b added as 1st: the arguments after it move"}}},
      {"an argument dropped",
       One(Command("Cmd", {a, b, c})),
       One(Command("Cmd", {a, c})),
       {{true, "~ Cmd: argument b removed (it was 2nd)"}}},
      {"an argument renamed",
       One(Command("Cmd", {a, b})),
       One(Command("Cmd", {a, {"bee", kText}})),
       {{true, "~ Cmd: argument b renamed bee (2nd)"}}},
      {"two arguments swapped",
       One(Command("Cmd", {a, b})),
       One(Command("Cmd", {b, a})),
       {{true, "~ Cmd: argument a moved from 1st to 2nd"},
        {true, "~ Cmd: argument b moved from 2nd to 1st"}}},
      {"an argument retyped",
       One(Command("Cmd", {a})),
       One(Command("Cmd", {{"a", kText}})),
       {{true, "~ Cmd: argument a retyped integer -> string"}}},
      {"a default changed",
       One(Command("Cmd", {a})),
       One(Command("Cmd", {{"a", {"integer", "3"}}})),
       {{false, "~ Cmd: argument a default integer 2 -> integer 3"}}},
      {"no return value any more",
       One(Command("Cmd", {}, true)),
       One(Command("Cmd", {}, false)),
       {{true, "~ Cmd: no longer returns a value"}}},
      {"a return value now",
       One(Command("Cmd", {}, false)),
       One(Command("Cmd", {}, true)),
       {{false, "~ Cmd: now returns a value"}}},
      {"a parameter retyped",
       One(Property("Prop", {size})),
       One(Property("Prop", {{"size", "number", {"number", "4"}, 4}})),
       {{true, "~ Prop: parameter size retyped integer -> number"}}},
      {"a parameter removed and one added",
       One(Property("Prop", {size})),
       One(Property("Prop", {{"width", "integer", {"integer", "4"}, 4}})),
       {{false, "~ Prop: parameter width added (integer, default integer 4)"},
        {true, "~ Prop: parameter size removed"}}},
      {"a parameter made read-only",
       One(Property("Prop", {size})),
       One(Property("Prop", {{"size", "integer", {"integer", "4"}, 4 | 2}})),
       {{true, "~ Prop: parameter size capabilities persistable -> read-only, persistable"}}},
      {"the plug-in renamed, its version raised",
       One(Command("Cmd", {}), "P", "1.0"),
       One(Command("Cmd", {}), "Q", "1.1"),
       {{true, "name P -> Q"}, {false, "version 1.0 -> 1.1"}}},
      {"an item gone, another new",
       One(Command("Old", {})),
       One(Command("New", {})),
       {{false, "+ Command New"}, {true, "- Command Old"}}},
      // Of two of a name, the later build is compared with the last, and
      // neither is gone once it is matched.
      {"two of a name before, one after",
       {"P", "1.0", {Command("Dup", {}, false), Command("Dup", {}, true), Command("Gone", {})}},
       One(Command("Dup", {}, true)),
       {{true, "- Command Gone"}}},
  };
}

// Take reads every name through Text: ASCII is narrowed as it is, other
// text is encoded.
TEST(TextTest, AHostStringReadsAsItsUtf8) {
  EXPECT_EQ(cli::Text(XSI::CString()), "");
  EXPECT_EQ(cli::Text(XSI::CString(L"Wide10000")), "Wide10000");
  EXPECT_EQ(cli::Text(XSI::CString(L"Command number 7.")), "Command number 7.");
  // U+00E9 takes two bytes in UTF-8 (c3 a9) and U+263A takes three (e2 98 ba), so the result is
  // longer than the input and must not be sized by its character count.
  EXPECT_EQ(cli::Text(XSI::CString(L"caf\u00e9 \u263A")), "caf\xc3\xa9 \xe2\x98\xba");
  EXPECT_EQ(cli::Text(XSI::CString(L"\u00e9")), "\xc3\xa9");
  // 0x7f is the last ASCII code and still comes out as a single byte.
  EXPECT_EQ(cli::Text(XSI::CString(L"\x7f~")), "\x7f~");
  // Past the length kept on the stack.
  const std::string longer(200, 'x');
  const std::wstring wideLonger(200, L'x');
  EXPECT_EQ(cli::Text(XSI::CString(wideLonger.c_str())), longer);
  // The only character that needs encoding comes after 200 plain ones, so the ASCII before it must
  // survive the switch to encoding: 200 bytes plus two.
  EXPECT_EQ(cli::Text(XSI::CString((wideLonger + L"\u00e9").c_str())), longer + "\xc3\xa9");
}

TEST(ShapeTest, ChangesAreSortedIntoBreakingAndCompatible) {
  for (const Case& c : Cases()) {
    // Names the row in any failure below, as all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const std::vector<Change> got = shape::Compare(c.before, c.after);
    // An assertion, not an expectation: the loop indexes the expected list by the size of the
    // result, so unequal sizes must end the test here.
    ASSERT_EQ(got.size(), c.changes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.changes[i].text);
      EXPECT_EQ(got[i].breaking, c.changes[i].breaking) << got[i].text;
    }
    // The expected answer is derived from the row's own flags, so it needs no column. For the
    // renamed plug-in the flags are true and false, giving true; for the same shape the list is
    // empty, giving false.
    EXPECT_EQ(shape::AnyBreaking(got),
              std::any_of(c.changes.begin(), c.changes.end(),
                          [](const Change& change) { return change.breaking; }));
    // A shape sent as JSON compares as itself.
    EXPECT_TRUE(shape::Compare(shape::FromJson(shape::ToJson(c.after)), c.after).empty());
  }
}

class TakeTest : public testsupport::HostTest {};

TEST_F(TakeTest, ArgumentsAndParametersAreReadFromTheLoadedPlugin) {
  const XSI::Plugin plugin = XSI::Application().LoadPlugin(fixtures::kShapeV1);
  ASSERT_TRUE(plugin.IsValid());
  const Plugin got = shape::Take(plugin);
  EXPECT_EQ(got.name, "FxShape");
  EXPECT_EQ(got.version, "1.0");
  // The checks below index into items, so a wrong count has to stop the test first. The same holds
  // for the arguments and parameters.
  ASSERT_EQ(got.items.size(), 2u);
  const Item& echo = got.items[0];
  EXPECT_EQ(echo.type, "Command");
  EXPECT_EQ(echo.name, "ShapeEcho");
  EXPECT_EQ(echo.help, "Echoes its text.");
  EXPECT_TRUE(echo.returnsValue);
  ASSERT_EQ(echo.arguments.size(), 3u);
  EXPECT_EQ(echo.arguments[1].name, "in_count");
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument in
  // two.
  EXPECT_EQ(echo.arguments[1].value, (Value{"integer", "2"}));
  EXPECT_EQ(echo.arguments[2].value, (Value{"boolean", "true"}));
  const Item& prop = got.items[1];
  EXPECT_EQ(prop.type, "Property");
  ASSERT_EQ(prop.parameters.size(), 2u);
  EXPECT_EQ(prop.parameters[0].scriptName, "size");
  EXPECT_EQ(prop.parameters[0].type, "integer");
  EXPECT_EQ(prop.parameters[1].value, (Value{"string", "box"}));
  EXPECT_EQ(prop.parameters[1].capabilities, XSI::siPersistable);
  // The instance read for the parameters is gone again.
  EXPECT_EQ(XSI::Application().GetActiveSceneRoot().GetProperties().GetCount(), 0);
}

// A plug-in's own commands, whatever another loaded plug-in registered under
// the same names first: the twin's ShapeEcho has one argument, this one's
// three.
TEST_F(TakeTest, EachItemIsThePlugInsOwnBesideAnotherOfTheSameName) {
  // The twin has to load first: only then is its ShapeEcho already registered when the plug-in
  // under test brings its own.
  ASSERT_TRUE(XSI::Application().LoadPlugin(fixtures::kShapeTwin).IsValid());
  const XSI::Plugin plugin = XSI::Application().LoadPlugin(fixtures::kShapeV1);
  ASSERT_TRUE(plugin.IsValid());
  const Plugin got = shape::Take(plugin);
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_EQ(got.items[0].name, "ShapeEcho");
  EXPECT_EQ(got.items[0].arguments.size(), 3u);
  EXPECT_TRUE(got.items[0].returnsValue);
}

// Twenty thousand commands: each read as its own, in order, and a shape
// compares as itself.
TEST_F(TakeTest, TwentyThousandItemsAreEachRead) {
  // Must agree with the text "20000" put in the environment below, which is written out separately
  // for each platform.
  constexpr int kItems = 20000;
#if defined(_WIN32)
  _putenv_s("FX_ITEM_COUNT", "20000");
#else
  setenv("FX_ITEM_COUNT", "20000", 1);
#endif
  const XSI::Plugin plugin = XSI::Application().LoadPlugin(fixtures::kItems);
#if defined(_WIN32)
  // On Windows an empty value removes the variable. This happens before the load is checked, so
  // that a failed load does not leave the count set for later tests in this process.
  _putenv_s("FX_ITEM_COUNT", "");
#else
  unsetenv("FX_ITEM_COUNT");
#endif
  ASSERT_TRUE(plugin.IsValid());
  const Plugin got = shape::Take(plugin);
  ASSERT_EQ(got.items.size(), static_cast<size_t>(kItems));
  // Samples 21 items, from 0 to 19940 in steps of 997, instead of checking all of them. The last
  // item, 19999, is not among them and is checked after the loop.
  for (int i = 0; i < kItems; i += 997) {
    const Item& item = got.items[static_cast<size_t>(i)];
    EXPECT_EQ(item.name, "Item" + std::to_string(i));
    EXPECT_EQ(item.scriptingName, item.name);
    EXPECT_EQ(item.help, "Item number " + std::to_string(i) + ".");
  }
  EXPECT_EQ(got.items.back().scriptingName, "Item" + std::to_string(kItems - 1));
  EXPECT_TRUE(shape::Compare(got, got).empty());
}
// check compares a fresh host's first load with the first by fingerprint:
// any change in what a caller depends on changes it, and text moved from
// one field to the next does too.
TEST(ShapeFingerprint, ChangesWithAnyFieldAndOnlyThen) {
  // The base has a command with an argument and a property with a parameter, so that each row
  // below has a field to change.
  Plugin base;
  base.name = "Wide";
  base.version = "1.0";
  base.items = {Command("Run", {{"in_a", {"integer", "1"}}}),
                Property("Props", {{"amount", "double", {"double", "0.5"}, 1}})};
  // Help "ab" with categories "c" is set up for the row that moves text: it makes them "a" and
  // "bc", which join to the same "abc". A fingerprint over the bare joined text would miss that.
  base.items[0].help = "ab";
  base.items[0].categories = "c";
  const std::string fingerprint = shape::Fingerprint(base);
  // The copy lives at other addresses, so equality here shows that the fingerprint depends on the
  // contents alone.
  EXPECT_EQ(shape::Fingerprint(Plugin(base)), fingerprint) << "a copy";

  // Hides the Case of the comparison table inside this test. The change is a plain function
  // pointer, which works because the lambdas capture nothing.
  struct Case {
    const char* name;
    void (*change)(Plugin&);
  } cases[] = {
      {"the version", [](Plugin& p) { p.version = "1.1"; }},
      {"text moved between fields",
       [](Plugin& p) {
         p.items[0].help = "a";
         p.items[0].categories = "bc";
       }},
      {"an argument's default", [](Plugin& p) { p.items[0].arguments[0].value.text = "2"; }},
      {"whether it returns a value", [](Plugin& p) { p.items[0].returnsValue = false; }},
      {"a parameter's capabilities", [](Plugin& p) { p.items[1].parameters[0].capabilities = 3; }},
      {"an item more", [](Plugin& p) { p.items.push_back(Command("More", {})); }},
      {"items in another order", [](Plugin& p) { std::swap(p.items[0], p.items[1]); }},
  };
  for (const Case& c : cases) {
    // Each row starts from a new copy of the base, so changes do not pile up and a row cannot pass
    // because of an earlier one.
    Plugin changed = base;
    c.change(changed);
    EXPECT_NE(shape::Fingerprint(changed), fingerprint) << c.name;
  }
}

}  // namespace
