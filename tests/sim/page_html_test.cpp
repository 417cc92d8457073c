// The page drawn as HTML, read as text (the browser tests measure it): host
// texts escaped wherever they land, hidden parameters left out, the layout's
// widths written as CSS pixels, grids' column widths by their rule, buttons
// disabled as the page says, and nothing fetched from elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsi.h"

using namespace XSI;

namespace {

using xsisim::Utf8;

// An exact, case-sensitive search, so an expected fragment also pins the markup around it. An
// empty part is found in every text.
bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// The values of one attribute on every element that has it, in order.
std::vector<std::wstring> AttributeValues(const std::wstring& html, const std::wstring& name) {
  // An element without the attribute adds nothing, so an empty result means that no element has
  // it.
  std::vector<std::wstring> out;
  // The space in front keeps the name from matching the tail of a longer one: "width" does not
  // match data-width="90". The value ends at the first double quote, which works because quotes
  // inside values are drawn as &quot;. The name goes into the pattern as it is, so it must hold no
  // regex characters. The pattern needs a named object because the iterator keeps a pointer to it.
  const std::wregex attribute(L" " + name + L"=\"([^\"]*)\"");
  for (std::wsregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The element that starts with that attribute text, up to the end of its tag.
std::wstring TagWith(const std::wstring& html, const std::wstring& attribute) {
  // Only the first match counts, so callers pass a text that singles out one element, such as
  // data-button="run".
  const size_t at = html.find(attribute);
  // The empty result passes through AttributeValues as an empty list, so a missing element looks
  // like one without the attribute unless the caller checks for it.
  if (at == std::wstring::npos) return {};
  // Searches back from the attribute to the bracket that opens its tag. In <p><b a="1">x the
  // attribute is at 6, the bracket at 3 and the closing one at 11, so 11 - 3 + 1 = 9 characters
  // are returned: <b a="1">.
  const size_t start = html.rfind(L'<', at);
  return html.substr(start, html.find(L'>', at) - start + 1);
}

// ---- Host texts, escaped ----------------------------------------------------

// The cases' lambdas reach the fixture through a reference to it.
class HtmlEscapingTest : public testsupport::HostTest {
 public:
  // A fatal failure inside Start also counts against SetUp, and the test body is then not run.
  void SetUp() override {
    HostTest::SetUp();
    Start();
  }
  // FxProp's page, open; after a Reset, the next case's.
  void Start() {
    // An ASSERT leaves only the function it stands in. Tests that call Start again therefore wrap
    // it in ASSERT_NO_FATAL_FAILURE, or they would go on with a page that did not open.
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kProps).IsValid());
    prop_ = testsupport::AddProperty(L"FxProp");
    page_ = xsisim::Page::Open(prop_.GetRef());
    ASSERT_TRUE(page_);
  }
  // The layout as the page has it: a test adds to it after the page opened.
  PPGLayout Layout() { return prop_.GetPPGLayout(); }
  // A grid parameter of one row and one column.
  void AddGrid(const wchar_t* name, const wchar_t* rowLabel, const wchar_t* cell) {
    // The parameter's value is a reference to the grid's data, so what is written through this
    // object shows up in the drawing.
    GridData grid(CRef(prop_.AddGridParameter(name).GetValue()));
    // The grid gets its size before anything is written at index 0.
    grid.PutColumnCount(1);
    grid.PutRowCount(1);
    grid.PutRowLabel(0, rowLabel);
    grid.PutColumnLabel(0, rowLabel);
    grid.PutCell(0, 0, CValue(cell));
  }

  // Both are replaced by each Start. After a Reset the old ones belong to the previous case.
  CustomProperty prop_;
  xsisim::Page page_;
};

// Each case is checked from both sides: the escaped text must stand in its exact place, and a
// telling piece of the raw text must be nowhere in the page.
TEST_F(HtmlEscapingTest, HostTextIsEscapedWhereverItLands) {
  struct Row {
    const char* where;
    std::function<void(HtmlEscapingTest&)> make;
    std::wstring escaped;  // must be in the drawing
    std::wstring raw;      // must not
  };
  const std::vector<Row> rows = {
      {"a text field's value",
       [](HtmlEscapingTest& t) {
         // The quote would end the attribute and the bracket would end the tag, which lets the
         // script element follow. With the apostrophes and the ampersand, all five escaped
         // characters are covered. The last & must come out as a single &amp;, so the text is
         // escaped once, not twice.
         t.page_.Set(L"text", CValue(L"\"><script>alert('x')</script>&"));
       },
       L"value=\"&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;\"",
       L"<script>alert"},
      {"a group's label, as legend and attribute",
       [](HtmlEscapingTest& t) {
         // One label lands in two places, the data-group attribute and the legend, and the
         // expected text spans both.
         t.Layout().AddGroup(L"<i>\"group\"</i>", true, 0);
         t.Layout().EndGroup();
       },
       L"data-group=\"&lt;i&gt;&quot;group&quot;&lt;/"
       L"i&gt;\"><legend>&lt;i&gt;&quot;group&quot;&lt;/"
       L"i&gt;</legend>",
       L"<i>"},
      {"a button's name and label",
       [](HtmlEscapingTest& t) { t.Layout().AddButton(L"go\" onclick=\"x", L"<b>go</b>"); },
       L"data-button=\"go&quot; onclick=&quot;x\">&lt;b&gt;go&lt;/b&gt;</button>", L"<b>go"},
      {"a check box's label",
       [](HtmlEscapingTest& t) { t.Layout().AddItem(L"dup", L"a & b <c>", siControlCheck); },
       L"<span>a &amp; b &lt;c&gt;</span>", L"<c>"},
      {"a grid's labels and cells",
       [](HtmlEscapingTest& t) {
         // The parameter is added first, then the layout item that shows it by name.
         t.AddGrid(L"g", L"<th>", L"</td><img src=x>");
         t.Layout().AddItem(L"g", L"grid", siControlGrid);
       },
       L">&lt;/td&gt;&lt;img src=x&gt;</td>", L"<img"},
      {"a combo's entries",
       [](HtmlEscapingTest& t) {
         CValueArray entries;
         // Entries come in pairs, label first and value second: <one> becomes the option's text
         // and 1"' its value attribute.
         entries.Add(CValue(L"<one>"));
         entries.Add(CValue(L"1\"'"));
         t.Layout().AddEnumControl(L"text", entries, L"pick", siControlCombo);
       },
       L"<option value=\"1&quot;&#39;\">&lt;one&gt;</option>", L"<one>"},
      {"a text editor's text",
       [](HtmlEscapingTest& t) {
         // The expected text starts with a line break that the drawing itself writes after the
         // opening tag; AnEditorKeepsALeadingLineBreak shows why.
         t.Layout().AddItem(L"text", L"code", siControlTextEditor);
         t.page_.Set(L"text", CValue(L"</textarea><script>x()</script>"));
       },
       L">\n&lt;/textarea&gt;&lt;script&gt;x()&lt;/script&gt;</textarea>", L"<script>x()"},
      {"a static text",
       [](HtmlEscapingTest& t) {
         // A static item draws the parameter's value, not the label given here.
         t.Layout().AddItem(L"text", L"note", siControlStatic);
         t.page_.Set(L"text", CValue(L"1 < 2 && 3 > 2"));
       },
       L">1 &lt; 2 &amp;&amp; 3 &gt; 2</div>", L"1 < 2"},
      {"control characters, which HTML cannot carry",
       [](HtmlEscapingTest& t) {
         // The literal is split because a \x escape takes every hex digit that follows: \x01b
         // would be one character, and so would \x7fc. Each control character is replaced by
         // U+FFFD, not dropped.
         t.page_.Set(L"text", CValue(L"a\x01"
                                     L"b\x7f"
                                     L"c"));
       },
       L"value=\"a\uFFFDb\uFFFDc\"", L"a\x01"},
  };
  for (const Row& row : rows) {
    // SetUp has already opened a page, but every case starts from a fresh host, so no layout items
    // or values carry over.
    xsisim::Reset();
    ASSERT_NO_FATAL_FAILURE(Start());
    row.make(*this);
    const std::wstring html = page_.RenderHtml();
    EXPECT_TRUE(Contains(html, row.escaped)) << row.where << "\n" << Utf8(html);
    EXPECT_FALSE(Contains(html, row.raw)) << row.where;
  }
}

// A parameter the layout shows twice has two fields, each with an id of its
// own and a label naming it.
TEST_F(HtmlEscapingTest, AParameterShownTwiceHasTwoIds) {
  Layout().AddItem(L"text", L"first");
  Layout().AddItem(L"text", L"second");
  const std::wstring html = page_.RenderHtml();
  const std::wstring first = TagWith(html, L" id=\"p-text\"");
  const std::wstring second = TagWith(html, L" id=\"p-text-2\"");
  EXPECT_TRUE(Contains(first, L" name=\"text\"")) << Utf8(html);
  EXPECT_TRUE(Contains(second, L" name=\"text\"")) << Utf8(html);
  EXPECT_TRUE(Contains(html, L" for=\"p-text\"")) << Utf8(html);
  EXPECT_TRUE(Contains(html, L" for=\"p-text-2\"")) << Utf8(html);
}

TEST_F(HtmlEscapingTest, AnEditorKeepsALeadingLineBreak) {
  // An HTML parser drops the first line break after <textarea>.
  Layout().AddItem(L"text", L"code", siControlTextEditor);
  // The text has two lines, the first one empty, hence a line count of 2. The drawing must hold
  // two breaks: the parser drops the first, and the second is the text's own.
  page_.Set(L"text", CValue(L"\nsecond line"));
  EXPECT_TRUE(Contains(page_.RenderHtml(), L"data-line-count=\"2\">\n\nsecond line</textarea>"));
}

// ---- Grid column widths ------------------------------------------------------

TEST_F(HtmlEscapingTest, GridColumnWidthsGiveTheLabelColumnThenEachColumn) {
  struct Row {
    const char* name;
    const wchar_t* widths;  // siUIGridColumnWidths; null for none
    long columns;
    bool rowLabels;
    std::vector<std::wstring> cols;  // data-width of each <col>, label column first
    std::wstring tableWidth;         // the table's style, empty for none
  };
  // Entry 0 is the label column's width, and entry n belongs to column n. A label column is drawn
  // if the grid has row labels or entry 0 gives a width, as 1:150:125:100:99 does without labels.
  // A missing or unreadable width counts as 100 and a larger one than 100000 is cut to that. The
  // table's width is the sum of the drawn columns: 20:30 over three columns gives 20 + 30 + 100 +
  // 100 = 250.
  const std::vector<Row> rows = {
      {"a label column and one column", L"90:385", 1, true, {L"90", L"385"}, L"width:475px"},
      {"a one-pixel label column and four columns",
       L"1:150:125:100:99",
       4,
       false,
       {L"1", L"150", L"125", L"100", L"99"},
       L"width:475px"},
      {"columns past the widths take the default",
       L"20:30",
       3,
       true,
       {L"20", L"30", L"100", L"100"},
       L"width:250px"},
      {"widths past the columns are ignored",
       L"10:20:30:40",
       1,
       true,
       {L"10", L"20"},
       L"width:30px"},
      {"an entry that is not a number is no width",
       L"x:50",
       1,
       true,
       {L"100", L"50"},
       L"width:150px"},
      {"no label width and no row labels: no label column",
       L":60:70",
       2,
       false,
       {L"60", L"70"},
       L"width:130px"},
      {"a width past the widest is the widest",
       L"9223372036854775807:9223372036854775806:100001",
       2,
       true,
       {L"100000", L"100000", L"100000"},
       L"width:300000px"},
      {"no widths: the browser lays the grid out", nullptr, 2, true, {}, L""},
  };
  for (const Row& row : rows) {
    xsisim::Reset();
    ASSERT_NO_FATAL_FAILURE(Start());
    GridData grid(CRef(prop_.AddGridParameter(L"g").GetValue()));
    grid.PutColumnCount(row.columns);
    grid.PutRowCount(1);
    // A row label is what gives the grid a label column when the widths do not ask for one.
    if (row.rowLabels) grid.PutRowLabel(0, L"row");
    PPGItem item = Layout().AddItem(L"g", L"grid", siControlGrid);
    // With null the attribute is not set at all, which differs from setting it to an empty text.
    if (row.widths) item.PutAttribute(siUIGridColumnWidths, CValue(CString(row.widths)));
    const std::wstring html = page_.RenderHtml();
    EXPECT_EQ(AttributeValues(html, L"data-width"), row.cols) << row.name;
    const std::wstring table = TagWith(html, L"data-grid=\"g\"");
    // Without this check the case with no widths would pass even if the grid were not drawn, since
    // an empty tag also has no style.
    ASSERT_FALSE(table.empty()) << row.name;
    // Only the table's own tag is searched, as other elements of the page carry styles too.
    EXPECT_EQ(AttributeValues(table, L"style"), row.tableWidth.empty()
                                                    ? std::vector<std::wstring>{}
                                                    : std::vector<std::wstring>{row.tableWidth})
        << row.name;
  }
}

// ---- Layouts nested deep -------------------------------------------------------

// A layout that opens groups and rows without end draws in bounded time and
// stack: the deepest allowed holds the rest, both drawings say so, and the
// host warns once.
TEST_F(HtmlEscapingTest, ALayoutNestedPastTheBoundIsDrawnFlat) {
  // 40 is just past the bound of 32; 100000 would show a drawing whose stack or time grows badly
  // with depth.
  for (const int depth : {40, 100000}) {
    xsisim::Reset();
    ASSERT_NO_FATAL_FAILURE(Start());
    // Drops the items the property's own layout put there, so the nesting starts at level 0.
    Layout().Clear();
    for (int i = 0; i < depth; ++i) {
      // Groups at even levels and rows at odd ones, so both kinds count towards the same bound.
      if (i % 2)
        Layout().AddRow();
      else
        Layout().AddGroup(L"level");
    }
    Layout().AddItem(L"text", L"deep text");
    for (int i = 0; i < depth; ++i) {
      if (i % 2)
        Layout().EndRow();
      else
        Layout().EndGroup();
    }
    Layout().AddButton(L"after", L"after the ends");
    const std::wstring html = page_.RenderHtml();
    const std::wstring text = page_.Render();
    const std::wstring note = L"groups and rows nested more than 32 deep are drawn flat";
    EXPECT_NE(html.find(note), std::wstring::npos) << depth;
    EXPECT_NE(text.find(note), std::wstring::npos) << depth;
    // Nothing lost: the deepest item and the one after every end are drawn.
    EXPECT_NE(html.find(L"data-param=\"text\""), std::wstring::npos) << depth;
    EXPECT_NE(html.find(L"data-button=\"after\""), std::wstring::npos) << depth;
    EXPECT_NE(text.find(L"deep text"), std::wstring::npos) << depth;
    EXPECT_NE(text.find(L"after the ends"), std::wstring::npos) << depth;
    // Two drawings were made, yet the whole list of warnings must be this single one.
    EXPECT_EQ(Messages(siWarningMsg),
              std::vector<std::wstring>{L"A page layout nests groups and rows more than 32 deep: "
                                        L"the deeper ones are drawn flat, inside the deepest."})
        << depth;
  }
}

// A group added without a border is drawn without a frame, in both drawings;
// one with a border keeps its frame.
TEST_F(HtmlEscapingTest, AGroupsBorderFlagIsHonoured) {
  Layout().Clear();
  Layout().AddGroup(L"framed", true, 0);
  Layout().AddItem(L"text", L"inside framed");
  Layout().EndGroup();
  Layout().AddGroup(L"open", false, 0);
  Layout().AddItem(L"dup", L"inside open", siControlCheck);
  Layout().EndGroup();
  const std::wstring html = page_.RenderHtml();
  // The label is drawn as data-group, which lets each group's tag be looked at alone.
  EXPECT_EQ(TagWith(html, L"data-group=\"framed\"").find(L"borderless"), std::wstring::npos);
  EXPECT_NE(TagWith(html, L"data-group=\"open\"").find(L"data-border=\"false\""),
            std::wstring::npos);
  const std::wstring text = page_.Render();
  // In text, a framed group carries its label in the top edge, while an open one has it on a line
  // of its own with a colon.
  EXPECT_NE(text.find(L"+- framed "), std::wstring::npos) << xsisim::Utf8(text);
  EXPECT_EQ(text.find(L"+- open "), std::wstring::npos) << xsisim::Utf8(text);
  EXPECT_NE(text.find(L"\nopen:\n"), std::wstring::npos) << xsisim::Utf8(text);
  EXPECT_NE(text.find(L"inside open"), std::wstring::npos) << xsisim::Utf8(text);
}

// The text drawing reads pixel widths as columns of eight: a static text
// wraps at its width, a button is as wide as it asks, a grid's columns are at
// least their widths, and an empty group in a row keeps its share of the row.
TEST_F(HtmlEscapingTest, TheTextDrawingHonoursWidthsAndSpacers) {
  // Clearing the layout below removes items, not parameters, so the grid and the text value are
  // still there to be shown.
  AddGrid(L"table", L"row", L"cell");
  prop_.PutParameterValue(L"text", CValue(L"one two three four"));
  Layout().Clear();
  PPGItem item = Layout().AddItem(L"text", L"", siControlStatic);
  // 80 / 8 = 10 columns. "one two" takes 7 and " three" would make 13, so the line breaks there;
  // "three four" fits exactly.
  item.PutAttribute(siUICX, CValue(80));
  item = Layout().AddItem(L"table", L"", siControlGrid);
  // The label column is 40 / 8 = 5 wide and the other 80 / 8 = 10. A space beside the bar makes 6
  // and 11 dashes in the rule.
  item.PutAttribute(siUIGridColumnWidths, CValue(L"40:80"));
  item.PutAttribute(siUINoLabel, CValue(true));
  Layout().AddRow();
  // The group asks for a border, but with no label and no items it draws as blank space that
  // pushes the button to the right.
  Layout().AddGroup(CString(), true, 0);
  Layout().EndGroup();
  item = Layout().AddButton(L"dup", L"go");
  // 96 / 8 = 12 columns, brackets included: two for the brackets, two for "go" and four spaces on
  // each side.
  item.PutAttribute(siUICX, CValue(96));
  Layout().EndRow();
  const std::wstring expected =
      L"Scene_Root.FxProp [FxProp]\n"
      L"==========================\n"
      L"one two\n"
      L"three four\n"
      L"      | row\n"
      L"------+-----------\n"
      L"row   | cell\n"
      L"              [    go    ] (press dup)\n";
  // The whole drawing is compared, so a stray line or a changed space fails the test.
  EXPECT_EQ(Utf8(page_.Render()), Utf8(expected));
}

TEST_F(HtmlEscapingTest, ALayoutWithinTheBoundIsDrawnAsItNests) {
  Layout().Clear();
  // Exactly the bound: level 32 is still drawn as a group of its own, with no note and no warning.
  for (int i = 0; i < 32; ++i) Layout().AddGroup(L"level");
  Layout().AddItem(L"text", L"deep text");
  for (int i = 0; i < 32; ++i) Layout().EndGroup();
  const std::wstring html = page_.RenderHtml();
  EXPECT_EQ(html.find(L"drawn flat"), std::wstring::npos);
  EXPECT_TRUE(Messages(siWarningMsg).empty());
  size_t groups = 0;
  // Stepping one past each match keeps the search from finding the same tag again. Every group is
  // one fieldset, so 32 means that none was flattened.
  for (size_t at = 0; (at = html.find(L"<fieldset", at)) != std::wstring::npos; ++at) ++groups;
  EXPECT_EQ(groups, 32u);
}

// ---- Tovarin's page ----------------------------------------------------------

class TovarinHtmlTest : public testsupport::HostTest {
 public:
  void SetUp() override {
    HostTest::SetUp();
    Start();
  }
  // Tovarin's page as a user opens it; after a Reset, the next case's.
  void Start() {
    ASSERT_TRUE(Application().LoadPlugin(fixtures::kTovarin).IsValid());
    // Set before the command runs, since the command is what opens the page.
    xsisim::SetInstalledLanguages({L"Python", L"JScript"});
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", CValueArray());
    // The command must open exactly one page; its entry in the list is then used to find it.
    ASSERT_EQ(run.pagesOpened.size(), 1u);
    page_ = xsisim::Page::Find(run.pagesOpened[0]);
    ASSERT_TRUE(page_);
  }
  // Fills in the page and presses its run button. Both sections are switched on, so a later case
  // that wants one hidden must switch it off after this call.
  void Run() {
    page_.Set(L"filepath", CValue(fixtures::kSample));
    page_.Set(L"show_details", CValue(true));
    page_.Set(L"show_items", CValue(true));
    // This is the parameter, not the button of the same name. The drawing tells them apart as
    // data-param and data-button.
    page_.Set(L"unload", CValue(false));
    ASSERT_EQ(page_.Press(L"run"), CStatus::OK);
  }
  xsisim::Page page_;
};

TEST_F(TovarinHtmlTest, OnlyTheShownParametersAreDrawn) {
  struct Row {
    const char* when;
    std::function<void(TovarinHtmlTest&)> make;
    // Names in neither list are not checked in that case.
    std::vector<std::wstring> drawn, hidden;
  };
  const std::vector<Row> rows = {
      {"a new page",
       [](TovarinHtmlTest&) {},
       {L"filepath", L"show_details", L"show_items", L"code", L"language", L"unload"},
       {L"warning_details", L"details", L"warning_items", L"items"}},
      {"both sections shown before a run",
       [](TovarinHtmlTest& t) {
         // Until a run has filled the sections, switching them on shows their warnings in place of
         // the results.
         t.page_.Set(L"show_details", CValue(true));
         t.page_.Set(L"show_items", CValue(true));
       },
       {L"warning_details", L"warning_items"},
       {L"details", L"items"}},
      {"after a run",
       [](TovarinHtmlTest& t) { t.Run(); },
       {L"details", L"items"},
       {L"warning_details", L"warning_items"}},
      {"after a run with the items hidden",
       [](TovarinHtmlTest& t) {
         // The order matters: Run sets show_items to true, so hiding the items first would have no
         // effect.
         t.Run();
         t.page_.Set(L"show_items", CValue(false));
       },
       {L"details"},
       {L"warning_items", L"items"}},
  };
  for (const Row& row : rows) {
    xsisim::Reset();
    ASSERT_NO_FATAL_FAILURE(Start());
    row.make(*this);
    const std::wstring html = page_.RenderHtml();
    // The quotes on both sides make the name match as a whole, so "details" is not found in
    // "warning_details".
    for (const std::wstring& name : row.drawn)
      EXPECT_TRUE(Contains(html, L"data-param=\"" + name + L"\""))
          << row.when << ": " << Utf8(name);
    // Hidden names are checked against the page's own answer as well as the HTML, so the two
    // cannot drift apart.
    for (const std::wstring& name : row.hidden) {
      EXPECT_FALSE(page_.Shown(name)) << row.when << ": " << Utf8(name);
      EXPECT_FALSE(Contains(html, L"data-param=\"" + name + L"\""))
          << row.when << ": " << Utf8(name);
    }
  }
}

// Every field has an id and its parameter's name, and its label is tied to
// it: a screen reader says what a field is, a click on a label focuses it.
TEST_F(TovarinHtmlTest, EachFieldHasAnIdItsLabelNames) {
  const std::wstring html = page_.RenderHtml();
  const std::vector<std::wstring> ids = AttributeValues(html, L"id");
  const std::vector<std::wstring> fors = AttributeValues(html, L"for");
  for (const wchar_t* name :
       {L"filepath", L"show_details", L"show_items", L"code", L"language", L"unload"}) {
    const std::wstring id = std::wstring(L"p-") + name;
    const std::wstring field = TagWith(html, L" id=\"" + id + L"\"");
    ASSERT_FALSE(field.empty()) << Utf8(name) << "\n" << Utf8(html);
    EXPECT_TRUE(Contains(field, L" name=\"" + std::wstring(name) + L"\"")) << Utf8(field);
    EXPECT_TRUE(field.rfind(L"<input", 0) == 0 || field.rfind(L"<select", 0) == 0 ||
                field.rfind(L"<textarea", 0) == 0)
        << Utf8(field);
    // A check box's label holds it; every other field's label names it.
    const size_t control = html.find(L"data-param=\"" + std::wstring(name) + L"\"");
    const std::wstring drawn =
        html.substr(control, html.find(L"data-param=", control + 1) - control);
    if (Contains(field, L"type=\"checkbox\"") || !Contains(drawn, L"<label")) continue;
    EXPECT_TRUE(Contains(drawn, L" for=\"" + id + L"\"")) << Utf8(drawn);
  }
  // No id twice, and no label naming what is not there.
  std::vector<std::wstring> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (const std::wstring& target : fors)
    EXPECT_NE(std::find(ids.begin(), ids.end(), target), ids.end()) << Utf8(target);
}

TEST_F(TovarinHtmlTest, TheLayoutsWidthsAreCssPixels) {
  // The two warnings are drawn only while their sections are on and no run has been made, so their
  // widths are read before Run.
  page_.Set(L"show_details", CValue(true));
  page_.Set(L"show_items", CValue(true));
  std::wstring html = page_.RenderHtml();
  struct Row {
    std::wstring attribute, style;
  };
  for (const Row& row : std::vector<Row>{
           {L"data-param=\"warning_details\"", L"width:312px"},
           {L"data-param=\"warning_items\"", L"width:308px"},
           {L"data-button=\"unload\"", L"width:100px"},
           {L"data-button=\"run\"", L"width:100px"},
       })
    EXPECT_EQ(AttributeValues(TagWith(html, row.attribute), L"style"),
              std::vector<std::wstring>{row.style})
        << Utf8(row.attribute);
  // The combo's label: 70% of its control, at least 120 pixels.
  EXPECT_TRUE(Contains(html, L"style=\"flex-basis:70%;min-width:120px;\">script language</label>"));
  // The editor: its font and size, its height, and its line numbers.
  const std::wstring editor = TagWith(html, L"data-font=");
  // The quotes around the font name are escaped because the style is itself a quoted attribute.
  EXPECT_TRUE(Contains(editor, L"font-family:&quot;Courier New&quot;,monospace;font-size:11pt;"))
      << Utf8(editor);
  EXPECT_TRUE(
      Contains(html, L"<div class=\"editor\" style=\"height:250px\"><pre class=\"gutter\""));

  // The grids appear only after a run, and the text drawn earlier does not change with the page,
  // so it is drawn again.
  ASSERT_NO_FATAL_FAILURE(Run());
  html = page_.RenderHtml();
  // The list runs over the whole page in drawing order: 90 and 385 first, then 1, 150, 125, 100
  // and 99. Each set adds up to 475.
  EXPECT_EQ(AttributeValues(html, L"data-width"),
            (std::vector<std::wstring>{L"90", L"385", L"1", L"150", L"125", L"100", L"99"}));
}

TEST_F(TovarinHtmlTest, ButtonsAreDisabledAsThePageSays) {
  // Draws the page anew on every call, so each check sees the state after the latest press. The
  // space before "disabled" keeps it from matching inside a longer attribute name.
  auto disabled = [&](const wchar_t* button) {
    return Contains(TagWith(page_.RenderHtml(), L"data-button=\"" + std::wstring(button) + L"\""),
                    L" disabled");
  };
  EXPECT_TRUE(disabled(L"unload"));
  EXPECT_FALSE(disabled(L"run"));
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_FALSE(disabled(L"unload"));
  // Pressing the button succeeds and turns it off again, back to the state of a new page.
  ASSERT_EQ(page_.Press(L"unload"), CStatus::OK);
  EXPECT_TRUE(disabled(L"unload"));
}

TEST_F(TovarinHtmlTest, TheDrawingFetchesNothing) {
  const std::wstring html = page_.RenderHtml();
  // These are searched for in the entire text, styles and script included, so even a mention
  // inside the script would fail.
  for (const wchar_t* reference : {L"src=", L"href=", L"url(", L"@import", L"http:", L"https:"})
    EXPECT_FALSE(Contains(html, reference)) << Utf8(reference);
  // The style and the script must be there as inline elements, so a page that simply left them out
  // does not pass.
  EXPECT_TRUE(Contains(html, L"<style>"));
  EXPECT_TRUE(Contains(html, L"<script>"));
}

TEST_F(TovarinHtmlTest, AClosedPageSaysSo) {
  EXPECT_TRUE(Contains(page_.RenderHtml(), L"data-open=\"true\""));
  // The page object outlives the closing and can still be drawn; only its data-open mark changes.
  page_.Close();
  EXPECT_TRUE(Contains(page_.RenderHtml(), L"data-open=\"false\""));
  // A page object that was never opened draws as an empty text, not as a closed page.
  EXPECT_EQ(xsisim::Page().RenderHtml(), L"");
}

}  // namespace
