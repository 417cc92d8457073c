// The seam's value types behave as plug-ins rely on.
#include <gtest/gtest.h>

#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

TEST(CValueTest, EmptyStringIsAStringNotAnEmptyValue) {
  CValue empty;
  CValue blank(CString(L""));
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(blank.IsEmpty());
  EXPECT_EQ(blank.GetType(), CValue::siString);
  EXPECT_NE(empty, blank);
  EXPECT_EQ(CValue(), CValue());
}

// Each row: a value and what the conversions a plug-in uses give for it.
struct ConversionRow {
  const char* name;
  CValue value;
  const wchar_t* text;
  bool asBool;
  long asLong;
};

TEST(CValueTest, ConversionsTable) {
  int local = 0;
  const ConversionRow rows[] = {
      {"empty", CValue(), L"", false, 0},
      {"string", CValue(L"abc"), L"abc", false, 0},
      {"string true", CValue(L"TRUE"), L"TRUE", true, 0},
      {"string one", CValue(L"1"), L"1", true, 1},
      {"string number", CValue(L"42"), L"42", false, 42},
      {"bool true", CValue(true), L"true", true, 1},
      {"bool false", CValue(false), L"false", false, 0},
      {"int", CValue(7), L"7", true, 7},
      {"zero", CValue(0), L"0", false, 0},
      {"negative long", CValue(-12L), L"-12", true, -12},
      {"double", CValue(2.5), L"2.5", true, 2},
      {"whole double", CValue(10.0), L"10", true, 10},
      {"round hundred", CValue(100.0), L"100", true, 100},
      {"negative double", CValue(-20.0), L"-20", true, -20},
      {"small double", CValue(1e-6), L"0.000001", true, 0},
      {"smaller double", CValue(1.5e-7), L"1.5e-07", true, 0},
      {"large double", CValue(123456789012345.0), L"123456789012345", true,
       std::numeric_limits<std::int32_t>::max()},
      {"larger double", CValue(1e15), L"1e+15", true, std::numeric_limits<std::int32_t>::max()},
      {"shortest digits", CValue(0.1), L"0.1", true, 0},
      {"huge double", CValue(1.7976931348623157e308), L"1.7976931348623157e+308", true,
       std::numeric_limits<std::int32_t>::max()},
      {"pointer", CValue(static_cast<void*>(&local)), L"", true, 0},
      {"null pointer", CValue(static_cast<void*>(nullptr)), L"", false, 0},
      {"invalid ref", CValue(CRef()), L"", false, 0},
  };
  for (const ConversionRow& row : rows) {
    EXPECT_EQ(CString(row.value), CString(row.text)) << row.name;
    EXPECT_EQ(static_cast<bool>(row.value), row.asBool) << row.name;
    EXPECT_EQ(static_cast<long>(row.value), row.asLong) << row.name;
  }
}

TEST(CValueTest, PointerRoundTripsAndOtherKindsGiveNull) {
  int target = 0;
  CValue holder(static_cast<void*>(&target));
  void* back = holder;
  EXPECT_EQ(back, &target);
  void* none = CValue(L"not a pointer");
  EXPECT_EQ(none, nullptr);
  void* nothing = CValue();
  EXPECT_EQ(nothing, nullptr);
}

TEST(CValueTest, EqualityComparesTypeAndContent) {
  EXPECT_EQ(CValue(L"JScript Language"), CValue(L"JScript Language"));
  EXPECT_NE(CValue(L"JScript Language"), CValue(L"jscript language"));
  EXPECT_NE(CValue(1), CValue(true));
  EXPECT_NE(CValue(1), CValue(L"1"));
  EXPECT_EQ(CValue(1), CValue(1L));
}

TEST(CValueTest, ArraysHoldValuesAndConvert) {
  CValueArray five(5);
  EXPECT_EQ(five.GetCount(), 5);
  for (long i = 0; i < 5; ++i) EXPECT_TRUE(five[i].IsEmpty()) << i;
  five[1] = CValue(L"x");
  five[2] = CValue(3);
  CValue asValue(five);
  CValueArray back = asValue;
  EXPECT_EQ(back.GetCount(), 5);
  EXPECT_EQ(CString(back[1]), CString(L"x"));
  EXPECT_EQ(CString(asValue), CString(L",x,3,,"));
  // Out of range: an empty value, never a crash.
  EXPECT_TRUE(five[-1].IsEmpty());
  EXPECT_TRUE(five[99].IsEmpty());
  const CValueArray none;
  EXPECT_TRUE(none[0].IsEmpty());
}

// Copies of an array are separate arrays, however the host shares their
// items underneath: a change to one, through any way a plug-in has of
// changing it, never shows in another.
TEST(CValueTest, ArrayCopiesChangeApart) {
  CValueArray original;
  original.Add(CValue(L"a"));
  original.Add(CValue(1));
  // Each row changes a fresh copy one way; the original and a second copy
  // made before the change keep their items.
  struct Row {
    const char* name;
    void (*change)(CValueArray&);
  };
  const Row rows[] = {
      {"an item written", [](CValueArray& a) { a[0] = CValue(L"changed"); }},
      {"an item added", [](CValueArray& a) { a.Add(CValue(true)); }},
      {"resized", [](CValueArray& a) { a.Resize(1); }},
      {"cleared", [](CValueArray& a) { a.Clear(); }},
      {"assigned", [](CValueArray& a) { a = CValueArray(3); }},
  };
  for (const Row& row : rows) {
    CValueArray copy(original);
    const CValueArray other = copy;
    CValue asValue(copy);
    row.change(copy);
    EXPECT_EQ(original.GetCount(), 2) << row.name;
    EXPECT_EQ(CString(original[0]), CString(L"a")) << row.name;
    EXPECT_EQ(CString(other[0]), CString(L"a")) << row.name;
    EXPECT_EQ(CString(asValue), CString(L"a,1")) << row.name;
    EXPECT_FALSE(copy == original) << row.name;
  }
}

// A reference to an item, kept, writes to its own array only: copies made
// after it was taken, and arrays assigned from that array, keep their items.
TEST(CValueTest, AKeptItemReferenceWritesItsOwnArray) {
  CValueArray array;
  array.Add(CValue(L"first"));
  CValue& item = array[0];
  const CValueArray copy(array);
  CValueArray assigned;
  assigned = array;
  const CValue asValue(array);
  item = CValue(L"written");
  EXPECT_EQ(CString(array[0]), CString(L"written"));
  EXPECT_EQ(CString(copy[0]), CString(L"first"));
  EXPECT_EQ(CString(assigned[0]), CString(L"first"));
  EXPECT_EQ(CString(asValue), CString(L"first"));
  // An array assigned over keeps the reference pointing into itself.
  array = copy;
  item = CValue(L"again");
  EXPECT_EQ(CString(array[0]), CString(L"again"));
  EXPECT_EQ(CString(copy[0]), CString(L"first"));
}

// A reference from either operator[] is to an item of its own array, as
// with a plain array: it reads what that array holds after any change to a
// copy, and stays good when the copy goes. Each row takes a reference to
// the first item of one of two arrays that share their items, then changes
// them one way.
TEST(CValueTest, AnItemReferenceStaysWithItsArray) {
  struct Row {
    const char* name;
    bool fromConst;  // the reference from the read-only operator[]
    void (*change)(std::unique_ptr<CValueArray>& array, std::unique_ptr<CValueArray>& copy);
    const wchar_t* reads;
  };
  using Arrays = std::unique_ptr<CValueArray>;
  const Row rows[] = {
      {"its array written", true, [](Arrays& a, Arrays&) { (*a)[0] = CValue(L"mine"); }, L"mine"},
      {"the copy written", true, [](Arrays&, Arrays& c) { (*c)[0] = CValue(L"theirs"); }, L"first"},
      {"its array written, then the copy gone", true,
       [](Arrays& a, Arrays& c) {
         (*a)[0] = CValue(L"mine");
         c.reset();
       },
       L"mine"},
      {"the copy gone", true, [](Arrays&, Arrays& c) { c.reset(); }, L"first"},
      {"a copy made after it, written", true,
       [](Arrays& a, Arrays&) {
         CValueArray later(*a);
         later[0] = CValue(L"later");
       },
       L"first"},
      {"its array assigned from the copy, then the copy gone", true,
       [](Arrays& a, Arrays& c) {
         (*c)[0] = CValue(L"theirs");
         *a = *c;
         c.reset();
       },
       L"theirs"},
      {"writable: the copy written, then gone", false,
       [](Arrays& a, Arrays& c) {
         (*c)[0] = CValue(L"theirs");
         c.reset();
         (*a)[0] = CValue(L"mine");
       },
       L"mine"},
  };
  for (const Row& row : rows) {
    auto array = std::make_unique<CValueArray>();
    array->Add(CValue(L"first"));
    auto copy = std::make_unique<CValueArray>(*array);
    const CValue& item = row.fromConst ? std::as_const(*array)[0] : (*array)[0];
    row.change(array, copy);
    EXPECT_EQ(CString(item), CString(row.reads)) << row.name;
    EXPECT_EQ(CString((*array)[0]), CString(row.reads)) << row.name;
    if (copy) {
      EXPECT_EQ(array->GetCount(), copy->GetCount()) << row.name;
    }
  }
}

// Out of range, a read gives an empty value that no later write, in range
// or out of it, changes; a write there reaches no item.
TEST(CValueTest, OutOfRangeReadsStayEmpty) {
  CValueArray array(1);
  const CValue& constRead = std::as_const(array)[5];
  CValue& read = array[-1];
  const bool readEmpty = read.IsEmpty();
  array[7] = CValue(L"written out of range");
  array[0] = CValue(1);
  EXPECT_TRUE(constRead.IsEmpty());
  EXPECT_TRUE(readEmpty);
  EXPECT_TRUE(read.IsEmpty());
  EXPECT_TRUE(array[7].IsEmpty());
  EXPECT_TRUE(std::as_const(array)[7].IsEmpty());
  EXPECT_EQ(array.GetCount(), 1);
  const CValueArray none;
  EXPECT_TRUE(none[0].IsEmpty());
}

TEST(CStringArrayTest, OutOfRangeReadsStayEmptyAndReferencesStayWithTheirArray) {
  CStringArray array;
  array.Add(L"first");
  const CString& constRead = std::as_const(array)[3];
  const CString& read = array[4];
  array[9] = L"written out of range";
  EXPECT_TRUE(constRead.IsEmpty());
  EXPECT_TRUE(read.IsEmpty());
  EXPECT_TRUE(array[9].IsEmpty());
  EXPECT_EQ(array.GetCount(), 1);

  auto copy = std::make_unique<CStringArray>(array);
  const CString& item = std::as_const(array)[0];
  (*copy)[0] = L"theirs";
  copy.reset();
  array[0] = L"mine";
  EXPECT_EQ(item, CString(L"mine"));
}

TEST(CStringTest, CompareConcatenateAndCase) {
  CString s(L"Tovarin");
  EXPECT_TRUE(s == L"Tovarin");
  EXPECT_FALSE(s == L"tovarin");
  EXPECT_TRUE(s.IsEqualNoCase(L"TOVARIN"));
  EXPECT_FALSE(s.IsEqualNoCase(L"Tovarin2"));
  CString joined = s + L" - " + CString(L"x");
  EXPECT_EQ(joined, CString(L"Tovarin - x"));
  joined.Clear();
  EXPECT_TRUE(joined.IsEmpty());
  EXPECT_TRUE(CString().IsEmpty());
  EXPECT_STREQ(CString(static_cast<const wchar_t*>(nullptr)).GetWideString(), L"");
}

// A string keeps its text and spare room in one block: growing, shrinking,
// taking its own text and being moved from must leave each string whole.
TEST(CStringTest, GrowsShrinksAndTakesItsOwnText) {
  CString s(L"ab");
  s += s;  // its own text, while it grows
  EXPECT_EQ(s, CString(L"abab"));
  for (int i = 0; i < 6; ++i) s += s;  // room grows past what was asked
  EXPECT_EQ(s.Length(), 256u);
  EXPECT_EQ(std::wstring(s.GetWideString()).find(L"abab"), 0u);
  EXPECT_EQ(std::wcslen(s.GetWideString()), 256u);  // terminated where it ends
  s = CString(L"xyz");  // shorter: kept in the same room, still terminated
  EXPECT_STREQ(s.GetWideString(), L"xyz");
  EXPECT_STREQ(s.GetAsciiString(), "xyz");
  s += L"\u00e9";
  EXPECT_STREQ(s.GetAsciiString(), "xyz\xc3\xa9");  // the UTF-8 form follows a change
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.GetWideString(), L"");
  s += L"again";
  EXPECT_EQ(s, CString(L"again"));

  CString moved(std::move(s));
  EXPECT_EQ(moved, CString(L"again"));
  EXPECT_TRUE(s.IsEmpty());  // NOLINT: a moved-from string is empty and usable
  s += L"reused";
  EXPECT_EQ(s, CString(L"reused"));
  CString assigned;
  assigned = moved;
  moved += L"!";
  EXPECT_EQ(assigned, CString(L"again"));  // copies change apart
  EXPECT_EQ(moved, CString(L"again!"));
  CString empty;
  assigned = empty;
  EXPECT_TRUE(assigned.IsEmpty());
  EXPECT_TRUE(empty < assigned || empty == assigned);
}

TEST(CStringTest, Utf8RoundTrip) {
  const char* text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac";
  CString s = CString::FromUtf8(text);
  EXPECT_STREQ(s.GetAsciiString(), text);
  // A broken byte becomes U+FFFD instead of being dropped or crashing.
  CString broken = CString::FromUtf8(
      "a\xff"
      "b");
  EXPECT_STREQ(broken.GetAsciiString(),
               "a\xef\xbf\xbd"
               "b");
}

TEST(CStringArrayTest, AddCountAndOutOfRange) {
  CStringArray a;
  a.Add(L"one");
  a.Add(L"two");
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_EQ(a[1], CString(L"two"));
  EXPECT_TRUE(a[5].IsEmpty());
}

class RefTest : public testsupport::HostTest {};

TEST_F(RefTest, LookupByNameAndFindByType) {
  Application app;
  Model root = app.GetActiveSceneRoot();
  ASSERT_TRUE(root.IsValid());
  Plugin counter = app.LoadPlugin(fixtures::kCounter);
  Plugin noItems = app.LoadPlugin(fixtures::kNoItems);
  CRefArray plugins = app.GetPlugins();
  EXPECT_EQ(plugins.GetCount(), 2);
  EXPECT_EQ(plugins.GetItem(L"FxCounter"), counter.GetRef());
  EXPECT_EQ(plugins.GetItem(L"FxNoItems"), noItems.GetRef());
  EXPECT_FALSE(plugins.GetItem(L"").IsValid());
  EXPECT_FALSE(plugins.GetItem(L"Nobody").IsValid());

  CRef found;
  EXPECT_EQ(plugins.Find(L"Plugin", found), CStatus::OK);
  EXPECT_EQ(found, counter.GetRef());
  CRef untouched;
  EXPECT_EQ(plugins.Find(L"NoSuchType", untouched), CStatus::Fail);
  EXPECT_FALSE(untouched.IsValid());
}

TEST_F(RefTest, WrappersOfTheWrongKindOrOfDeletedObjectsAreInvalidAndHarmless) {
  Application app;
  Plugin counter = app.LoadPlugin(fixtures::kCounter);
  ASSERT_TRUE(counter.IsValid());
  // A plug-in is not a property: the wrapper refuses it.
  CustomProperty notAProperty(counter.GetRef());
  EXPECT_FALSE(notAProperty.IsValid());
  EXPECT_TRUE(notAProperty.GetName().IsEmpty());
  EXPECT_EQ(notAProperty.AddGridParameter(L"g").IsValid(), false);
  // But an SIObject accepts it, and keeps accepting any SIObject after assignment.
  SIObject any(counter.GetRef());
  EXPECT_TRUE(any.IsValid());
  EXPECT_EQ(any.GetName(), CString(L"FxCounter"));

  ASSERT_EQ(app.UnloadPlugin(counter.GetFilename()), CStatus::OK);
  EXPECT_FALSE(counter.IsValid());
  EXPECT_TRUE(counter.GetFilename().IsEmpty());
  long major = 9, minor = 9;
  EXPECT_EQ(counter.GetVersion(major, minor), CStatus::Fail);
  EXPECT_EQ(counter.GetItems().GetCount(), 0);
  EXPECT_FALSE(any.IsValid());
}

}  // namespace
