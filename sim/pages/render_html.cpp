// A page as an HTML document: what a browser shows of the page. It is drawn
// from the layout and the page's current state, as the text drawing is, and
// holds everything it needs (inline CSS and JS, nothing fetched).
//
// Groups are fieldsets with their labels as legends, rows stand side by side
// sharing the width, and only the parameters the page shows (capability flag
// 8 clear) are there at all. Every control carries data attributes that name
// it: data-param="<script name>" and data-kind on a parameter's control,
// data-button="<name>" on a button, data-group="<label>" on a group, and
// data-row / data-column / data-row-label / data-column-label on grid cells.
// Width attributes are CSS pixels: siUICX on a control or button, the label
// attributes on a labelled control, and a grid's column widths (see
// GridWidths). Every text that comes from the host is escaped.
#include "pages/render_html.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <map>
#include <vector>

#include "model/page.h"
#include "model/plugin_manager.h"
#include "pages/layout_tree.h"

namespace sim {

namespace {

// ---- Text --------------------------------------------------------------------

// Text for HTML, in element content and in quoted attribute values alike.
// Characters HTML cannot carry (NUL, other control characters, surrogates,
// the two noncharacters) become U+FFFD, as the host's text conversions do.
std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const unsigned long code = static_cast<unsigned long>(c);
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&#39;";
        break;
      default: {
        const bool control = (code < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') ||
                             (code >= 0x7F && code <= 0x9F);
        const bool unpaired = code >= 0xD800 && code <= 0xDFFF && sizeof(wchar_t) > 2;
        out += control || unpaired || code == 0xFFFE || code == 0xFFFF ? L'\uFFFD' : c;
      }
    }
  }
  return out;
}

// ` name="value"`, the value escaped.
std::wstring Attr(const wchar_t* name, const std::wstring& value) {
  return std::wstring(L" ") + name + L"=\"" + Escape(value) + L"\"";
}

std::wstring Px(long long pixels) { return std::to_wstring(pixels) + L"px"; }

std::wstring Text(const XSI::CValue& value) { return value.GetAsText().GetWideString(); }

// ---- Attributes --------------------------------------------------------------

const XSI::CValue* Attribute(const PPGItemObj* item, const wchar_t* name) {
  return item ? FindAttribute(item->attributes, name) : nullptr;
}

bool BoolAttribute(const PPGItemObj* item, const wchar_t* name) {
  const XSI::CValue* value = Attribute(item, name);
  return value && static_cast<bool>(*value);
}

std::wstring TextAttribute(const PPGItemObj* item, const wchar_t* name) {
  const XSI::CValue* value = Attribute(item, name);
  return value ? Text(*value) : std::wstring();
}

// A size in pixels; 0 when the attribute is missing or not a positive number.
long Pixels(const PPGItemObj* item, const wchar_t* name) {
  const XSI::CValue* value = Attribute(item, name);
  if (!value) return 0;
  const long pixels = static_cast<long>(*value);
  return pixels > 0 ? pixels : 0;
}

// ` style="width:Npx"` for siUICX, or nothing.
std::wstring WidthStyle(const PPGItemObj* item) {
  const long width = Pixels(item, XSI::siUICX);
  return width > 0 ? Attr(L"style", L"width:" + Px(width)) : std::wstring();
}

// ---- Grids -------------------------------------------------------------------

// siUIGridColumnWidths is "L:C1:C2:...": the first width is the row-label
// column's, the others the columns' in order. Tovarin's grids read that way:
// "90:385" is a label column and the details grid's one column, and
// "1:150:125:100:99" a label column of one pixel (its grid has no row
// labels) and the items grid's four columns, both grids 475 pixels wide. An
// entry that is not a number is no width; widths past the last column are
// ignored.
struct GridWidths {
  long label = -1;            // -1: none given
  std::vector<long> columns;  // -1 where none is given
  bool given = false;
};

// The widest a grid's column is drawn: wider is taken as this, so that a
// table's width, the columns added up, cannot overflow.
constexpr long kMaxColumnWidth = 100000;

GridWidths ParseGridWidths(const std::wstring& text, long columns) {
  GridWidths widths;
  widths.columns.assign(static_cast<size_t>(std::max(columns, 0L)), -1);
  if (text.empty()) return widths;
  std::vector<long> numbers;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(L':', start);
    const std::wstring part = text.substr(start, end == std::wstring::npos ? end : end - start);
    wchar_t* stop = nullptr;
    const long value = part.empty() ? -1 : std::wcstol(part.c_str(), &stop, 10);
    numbers.push_back(part.empty() || *stop != L'\0' || value < 0 ? -1
                      : value > kMaxColumnWidth                   ? kMaxColumnWidth
                                                                  : value);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  widths.given = true;
  widths.label = numbers[0];
  for (size_t i = 1; i < numbers.size() && i - 1 < widths.columns.size(); ++i)
    widths.columns[i - 1] = numbers[i];
  return widths;
}

// A column that has no width while others have one: the table must add up.
constexpr long kDefaultColumnWidth = 100;

std::wstring RenderGrid(const std::wstring& name, const PPGItemObj* item, const GridDataObj& grid) {
  std::wstring out;
  if (grid.columns == 0) {
    out += L"<div class=\"grid-note\">(empty grid)</div>";
    return out;
  }
  const GridWidths widths =
      ParseGridWidths(TextAttribute(item, XSI::siUIGridColumnWidths), grid.columns);
  const bool rowLabels = std::any_of(grid.rowLabels.begin(), grid.rowLabels.end(),
                                     [](const std::wstring& l) { return !l.empty(); });
  const bool header = std::any_of(grid.columnLabels.begin(), grid.columnLabels.end(),
                                  [](const std::wstring& l) { return !l.empty(); });
  // The label column is there when the grid has row labels or the widths
  // give it room.
  const bool labelColumn = rowLabels || (widths.given && widths.label >= 0);

  std::wstring colgroup = L"<colgroup>";
  long long total = 0;  // up to 4 million columns of kMaxColumnWidth
  auto col = [&](long width, const wchar_t* cls) {
    colgroup += L"<col";
    if (cls) colgroup += Attr(L"class", cls);
    if (widths.given) {
      const long w = width >= 0 ? width : kDefaultColumnWidth;
      total += w;
      colgroup += Attr(L"style", L"width:" + Px(w)) + Attr(L"data-width", std::to_wstring(w));
    }
    colgroup += L">";
  };
  if (labelColumn) col(widths.label, L"row-labels");
  for (long column = 0; column < grid.columns; ++column)
    col(widths.columns[static_cast<size_t>(column)], nullptr);
  colgroup += L"</colgroup>";

  out += L"<div class=\"grid-frame\"><table class=\"grid\"" + Attr(L"data-grid", name);
  const std::wstring selection = TextAttribute(item, XSI::siUIGridSelectionMode);
  if (!selection.empty()) out += Attr(L"data-selection-mode", selection);
  out += Attr(L"data-rows", std::to_wstring(grid.rows)) +
         Attr(L"data-columns", std::to_wstring(grid.columns));
  if (widths.given) out += Attr(L"style", L"width:" + Px(total));
  out += L">" + colgroup;
  if (header) {
    out += L"<thead><tr>";
    if (labelColumn) out += L"<th class=\"corner\" data-corner></th>";
    for (long column = 0; column < grid.columns; ++column) {
      const std::wstring& label = grid.columnLabels[static_cast<size_t>(column)];
      out += L"<th scope=\"col\"" + Attr(L"data-column-label", std::to_wstring(column)) +
             Attr(L"title", label) + L">" + Escape(label) + L"</th>";
    }
    out += L"</tr></thead>";
  }
  out += L"<tbody>";
  for (long row = 0; row < grid.rows; ++row) {
    out += L"<tr" + Attr(L"data-row", std::to_wstring(row)) + L">";
    if (labelColumn) {
      const std::wstring& label = grid.rowLabels[static_cast<size_t>(row)];
      out += L"<th scope=\"row\"" + Attr(L"data-row-label", std::to_wstring(row)) + L">" +
             Escape(label) + L"</th>";
    }
    for (long column = 0; column < grid.columns; ++column) {
      const std::wstring cell = Text(grid.cells[static_cast<size_t>(row * grid.columns + column)]);
      // A cell cut by its column shows itself whole as a tooltip.
      out += L"<td" + Attr(L"data-row", std::to_wstring(row)) +
             Attr(L"data-column", std::to_wstring(column)) + Attr(L"title", cell) + L">" +
             Escape(cell) + L"</td>";
    }
    out += L"</tr>";
  }
  out += L"</tbody></table></div>";
  if (grid.rows == 0) out += L"<div class=\"grid-note\">(no rows)</div>";
  // Rows kept from before a refused shape no longer match what was asked.
  if (!grid.refused.empty())
    out += L"<div class=\"grid-note grid-refused\">(refused: " + Escape(grid.refused) + L")</div>";
  return out;
}

// ---- Controls ----------------------------------------------------------------

// The id of a parameter's field, for its label's "for": "p-" and the script
// name (blanks as "_"), a number after it for a parameter the layout shows
// again, so that ids stay unique in the document.
class FieldIds {
 public:
  std::wstring For(const std::wstring& name) {
    std::wstring id = L"p-" + name;
    for (wchar_t& c : id)
      if (std::iswspace(c)) c = L'_';
    const int seen = ++seen_[id];
    return seen == 1 ? id : id + L"-" + std::to_wstring(seen);
  }

 private:
  std::map<std::wstring, int> seen_;
};

// A field's id and name attributes.
std::wstring Names(const std::wstring& id, const std::wstring& name) {
  return Attr(L"id", id) + Attr(L"name", name);
}

// The label of a one-line control, on its left: siUILabelPercentage of the
// control's width, at least siUILabelMinPixels.
std::wstring SideLabel(const std::wstring& label, const PPGItemObj* item, const std::wstring& id) {
  const long percent = std::min(Pixels(item, XSI::siUILabelPercentage), 100L);
  const long minimum = Pixels(item, XSI::siUILabelMinPixels);
  std::wstring style;
  if (percent > 0) style += L"flex-basis:" + std::to_wstring(percent) + L"%;";
  if (minimum > 0) style += L"min-width:" + Px(minimum) + L";";
  return L"<label class=\"label\"" + Attr(L"for", id) +
         (style.empty() ? std::wstring() : Attr(L"style", style)) + L">" + Escape(label) +
         L"</label>";
}

std::wstring RenderCombo(const PPGItemObj* item, const ParameterObj& param,
                         const std::wstring& names) {
  const std::wstring current = Text(param.value);
  const XSI::CValueArray entries = item ? item->uiItems : XSI::CValueArray();
  std::wstring options;
  bool offered = false;
  for (long i = 0; i + 1 < entries.GetCount(); i += 2) {
    const std::wstring label = Text(entries[i]);
    const std::wstring value = Text(entries[i + 1]);
    const bool chosen = value == current && !offered;
    offered = offered || chosen;
    options += L"<option" + Attr(L"value", value) + (chosen ? L" selected" : L"") + L">" +
               Escape(label) + L"</option>";
  }
  // A value the entries do not offer is shown as it is, and cannot be chosen
  // again once left.
  if (!offered)
    options = L"<option" + Attr(L"value", current) + L" selected disabled data-missing>" +
              Escape(current.empty() ? L"(none)" : current) + L"</option>" + options;
  return L"<select class=\"field\"" + names +
         Attr(L"data-entries", std::to_wstring(entries.GetCount() / 2)) + L">" + options +
         L"</select>";
}

// The lines of an editor's text, as the text drawing counts them.
long LineCount(const std::wstring& text) {
  return 1 + static_cast<long>(std::count(text.begin(), text.end(), L'\n'));
}

std::wstring RenderEditor(const PPGItemObj* item, const ParameterObj& param,
                          const std::wstring& names) {
  const std::wstring text = Text(param.value);
  const long lines = LineCount(text);
  std::wstring font = TextAttribute(item, XSI::siUIFont);
  std::wstring style = L"font-family:";
  if (!font.empty()) {
    // A CSS string: quotes and backslashes in a font's name are escaped.
    std::wstring quoted;
    for (wchar_t c : font) {
      if (c == L'"' || c == L'\\') quoted += L'\\';
      if (c != L'\n' && c != L'\r') quoted += c;
    }
    style += L"\"" + quoted + L"\",";
  }
  style += L"monospace;";
  if (const long size = Pixels(item, XSI::siUIFontSize))
    style += L"font-size:" + std::to_wstring(size) + L"pt;";
  const bool numbered = BoolAttribute(item, XSI::siUILineNumbering);
  const bool wrap = BoolAttribute(item, XSI::siUILineWrap);
  const long height = Pixels(item, XSI::siUIHeight);

  std::wstring out = L"<div class=\"editor\"" +
                     (height > 0 ? Attr(L"style", L"height:" + Px(height)) : std::wstring()) + L">";
  if (numbered) {
    std::wstring numbers;
    for (long i = 1; i <= lines; ++i) numbers += std::to_wstring(i) + L"\n";
    out += L"<pre class=\"gutter\" aria-hidden=\"true\"" + Attr(L"style", style) + L">" + numbers +
           L"</pre>";
  }
  // The parser drops one line break right after <textarea>: one is put there
  // so that text starting with a line break keeps it.
  out += L"<textarea class=\"field\" spellcheck=\"false\"" + names +
         Attr(L"wrap", wrap ? L"soft" : L"off") +
         Attr(L"style", style + (wrap ? L"white-space:pre-wrap;" : L"white-space:pre;")) +
         Attr(L"data-font", font) + Attr(L"data-line-count", std::to_wstring(lines)) + L">\n" +
         Escape(text) + L"</textarea></div>";
  return out;
}

std::wstring RenderFilePath(const PPGItemObj* item, const ParameterObj& param,
                            const std::wstring& names) {
  const std::wstring folder = TextAttribute(item, XSI::siUIInitialDir);
  const bool open = !Attribute(item, XSI::siUIOpenFile) || BoolAttribute(item, XSI::siUIOpenFile);
  // The seam names no filter attribute: the picker offers every file.
  const std::wstring filter = L"All Files (*.*)|*.*";
  std::wstring out = L"<div class=\"field path\"><input type=\"text\" class=\"path-text\"" + names +
                     Attr(L"value", Text(param.value)) + Attr(L"data-initial-dir", folder) +
                     Attr(L"data-filter", filter) + Attr(L"data-dialog", open ? L"open" : L"save") +
                     L">";
  // A drawing on its own has no server to list the host's files: the button
  // only tells where the host's dialog would start. The live page enables it
  // (data-browse) and lists the folders through its server.
  out += L"<button type=\"button\" class=\"browse\" data-browse disabled" +
         Attr(L"title", (open ? L"Open a file from " : L"Save a file in ") +
                            (folder.empty() ? L"the working folder" : folder) + L" (" + filter +
                            L")") +
         L">&hellip;</button></div>";
  return out;
}

// The control a parameter gets: the layout's, else one from its type.
std::wstring ControlOf(const PPGItemObj* item, const ParameterObj& param) {
  std::wstring control = item ? item->controlType : std::wstring();
  if (control.empty()) {
    if (param.grid)
      control = XSI::siControlGrid;
    else if (param.valueType == XSI::CValue::siBool)
      control = XSI::siControlCheck;
    else if (item && item->uiItems.GetCount() > 0)
      control = XSI::siControlCombo;
  }
  return control;
}

// One parameter's control; nothing when the parameter is hidden or missing.
std::wstring RenderParameter(const PPGItemObj* item, const ParameterObj* param, FieldIds& ids) {
  if (!param || (param->capabilities & XSI::siNotInspectable) != 0) return {};
  const std::wstring id = ids.For(param->name);
  const std::wstring names = Names(id, param->name);
  std::wstring label = item && !item->label.empty() ? item->label
                       : !param->label.empty()      ? param->label
                                                    : param->name;
  if (BoolAttribute(item, XSI::siUINoLabel)) label.clear();
  const std::wstring control = ControlOf(item, *param);
  auto open = [&](const wchar_t* kind, const std::wstring& more = {}) {
    return std::wstring(L"<div class=\"ctl ctl-") + kind + L"\"" +
           Attr(L"data-param", param->name) + Attr(L"data-kind", kind) + more + WidthStyle(item) +
           L">";
  };

  if (param->grid) {
    std::wstring out = open(L"grid");
    if (!label.empty()) out += L"<div class=\"top-label\">" + Escape(label) + L"</div>";
    return out + RenderGrid(param->name, item, *param->grid) + L"</div>";
  }
  if (control == XSI::siControlCheck) {
    return open(L"check") + L"<label class=\"check\"><input type=\"checkbox\"" + names +
           (static_cast<bool>(param->value) ? L" checked" : L"") + L"><span>" + Escape(label) +
           L"</span></label></div>";
  }
  if (control == XSI::siControlStatic) {
    return open(L"static") + Escape(Text(param->value)) + L"</div>";
  }
  if (control == XSI::siControlTextEditor) {
    std::wstring out =
        open(L"editor", Attr(L"data-language", TextAttribute(item, XSI::siUILanguage)));
    if (!label.empty())
      out += L"<label class=\"top-label\"" + Attr(L"for", id) + L">" + Escape(label) + L"</label>";
    return out + RenderEditor(item, *param, names) + L"</div>";
  }
  std::wstring field;
  const wchar_t* kind = L"edit";
  if (control == XSI::siControlCombo) {
    kind = L"combo";
    field = RenderCombo(item, *param, names);
  } else if (control == XSI::siControlFilePath) {
    kind = L"filepath";
    field = RenderFilePath(item, *param, names);
  } else {
    if (control == XSI::siControlNumber) kind = L"number";
    field =
        L"<input type=\"text\" class=\"field\"" + names + Attr(L"value", Text(param->value)) + L">";
  }
  return open(kind) + (label.empty() ? std::wstring() : SideLabel(label, item, id)) + field +
         L"</div>";
}

std::wstring RenderButton(const PPGItemObj& item) {
  const std::wstring label = item.label.empty() ? item.name : item.label;
  return L"<div class=\"ctl ctl-button\"><button type=\"button\" class=\"button\"" +
         Attr(L"data-button", item.name) + WidthStyle(&item) +
         (BoolAttribute(&item, XSI::siUIButtonDisable) ? L" disabled" : L"") + L">" +
         Escape(label) + L"</button></div>";
}

// ---- The layout's tree -------------------------------------------------------

using Node = LayoutNode;

std::wstring RenderNode(const Node& node, const PropertyObj& property, FieldIds& ids) {
  std::wstring inner;
  const PPGItemObj* item = node.item;
  const bool row = item && item->itemType == XSI::siItemRow;
  for (const Node& child : node.children) {
    const std::wstring part = RenderNode(child, property, ids);
    // In a row every item takes an equal share of the width, empty or not.
    inner += row ? L"<div class=\"cell\">" + part + L"</div>" : part;
  }
  if (!item) return inner;
  switch (item->itemType) {
    case XSI::siItemGroup:
      // An unlabelled group with nothing shown is only spacing.
      if (inner.empty() && item->label.empty())
        return L"<div class=\"spacer\"" + Attr(L"data-group", L"") + L"></div>";
      return L"<fieldset class=\"group" + std::wstring(item->border ? L"" : L" borderless") +
             L"\"" + Attr(L"data-group", item->label) +
             (item->border ? std::wstring() : Attr(L"data-border", L"false")) + L">" +
             (item->label.empty() ? std::wstring()
                                  : L"<legend>" + Escape(item->label) + L"</legend>") +
             inner + L"</fieldset>";
    case XSI::siItemRow:
      return L"<div class=\"row\">" + inner + L"</div>";
    case XSI::siItemButton:
      return RenderButton(*item);
    default:
      return RenderParameter(item, property.Find(item->name).get(), ids);
  }
}

// ---- The document ------------------------------------------------------------

// A property page's look: a grey panel with a title bar, etched group frames,
// sunken fields, raised buttons.
const wchar_t kStyle[] =
    LR"CSS(
:root{color-scheme:light;accent-color:#4d5864}
html{background:#7f8387}
body{margin:12px;font:11px Tahoma,Verdana,Arial,"Liberation Sans","DejaVu Sans",sans-serif;color:#111}
.ppg{display:inline-block;vertical-align:top;min-width:380px;background:#b6b6b6;border:1px solid #3f4347;box-shadow:0 3px 10px rgba(0,0,0,.45)}
.ppg-title{display:flex;align-items:baseline;gap:6px;padding:4px 8px;background:linear-gradient(#7d8a99,#56616e);color:#fff;font-weight:bold;white-space:nowrap}
.ppg-type{font-weight:normal;opacity:.8}
.ppg-closed .ppg-title{background:linear-gradient(#9a9a9a,#7a7a7a)}
.ppg-body{display:flex;flex-direction:column;gap:4px;padding:6px 8px 8px}
.ppg-note{padding:6px;font-style:italic}
fieldset.group{display:flex;flex-direction:column;gap:4px;min-width:0;margin:2px 0 0;padding:3px 7px 7px;border:1px solid #7c7c7c;border-radius:3px;box-shadow:inset 1px 1px 0 #d9d9d9,1px 1px 0 #d9d9d9}
fieldset.group.borderless{border-color:transparent;box-shadow:none}
legend{padding:0 4px;font-weight:bold;color:#1d1d1d}
.row{display:flex;gap:6px;align-items:flex-start}
.row>.cell{flex:1 1 0;min-width:0;display:flex;flex-direction:column;gap:4px}
.spacer{min-height:1px}
.ctl{display:flex;align-items:center;gap:6px;min-height:19px;box-sizing:border-box}
.ctl-grid,.ctl-editor{display:block}
.ctl-static{display:block;padding:3px 2px;color:#2a2a2a;font-style:italic;line-height:1.35}
.label{flex:0 0 25%;box-sizing:border-box;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;text-align:right;padding-right:2px}
.top-label{display:block;margin:0 0 2px}
.check{display:inline-flex;align-items:center;gap:5px;cursor:default}
.check input{margin:0;width:13px;height:13px}
input[type=text],select,textarea{font:inherit;color:#000;background:#e9e9e9;border:1px solid;border-color:#5e5e5e #e2e2e2 #e2e2e2 #5e5e5e;border-radius:0;box-sizing:border-box}
input[type=text]{height:19px;padding:1px 4px;min-width:0}
.ctl>.field{flex:1 1 auto;min-width:0}
select.field{height:19px;padding:0 2px}
.path{display:flex;gap:3px}
.path-text{flex:1 1 auto}
.browse{width:22px;padding:0}
.button{font:inherit;min-height:21px;padding:1px 10px;box-sizing:border-box;color:#000;background:linear-gradient(#dcdcdc,#b9b9b9);border:1px solid #4f4f4f;border-radius:2px;box-shadow:inset 1px 1px 0 #f2f2f2}
.button:active:not(:disabled){background:linear-gradient(#aaa,#c6c6c6)}
button:disabled{color:#858585;border-color:#8a8a8a;background:#c2c2c2;box-shadow:none}
.grid-frame{display:inline-block;max-width:100%;overflow:auto;border:1px solid;border-color:#5e5e5e #e2e2e2 #e2e2e2 #5e5e5e;background:#e9e9e9}
table.grid{table-layout:fixed;border-collapse:separate;border-spacing:0}
.grid th,.grid td{box-sizing:border-box;height:18px;padding:0 4px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis;text-align:left;border-right:1px solid #a9a9a9;border-bottom:1px solid #a9a9a9}
.grid th{font-weight:normal;background:#cbcbcb;color:#222}
.grid thead th{background:#bdbdbd}
.grid td{background:#ececec}
.grid-note{padding:2px;color:#333;font-style:italic}
.editor{display:flex;box-sizing:border-box;min-height:40px;border:1px solid;border-color:#5e5e5e #e2e2e2 #e2e2e2 #5e5e5e;background:#f4f4f4}
.editor .gutter,.editor textarea{margin:0;padding:3px 5px;line-height:1.3;font-size:11pt}
.editor .gutter{flex:0 0 auto;overflow:hidden;text-align:right;color:#6d6d6d;background:#d3d3d3;border-right:1px solid #a9a9a9;user-select:none}
.editor textarea{flex:1 1 auto;resize:none;border:0;background:transparent;overflow:auto;tab-size:4}
:focus-visible{outline:1px dotted #000;outline-offset:1px}
)CSS";

// Keeps the editors' line numbers in step with their text, and writes the
// drawing's size on the document for a screenshot to fit it. A tool that
// redraws part of the page calls xsisimPage.init on the new part.
const wchar_t kScript[] =
    LR"JS(
(function () {
  'use strict';
  function number(editor) {
    var text = editor.querySelector('textarea'), gutter = editor.querySelector('.gutter');
    var count = text.value.split('\n').length;
    text.setAttribute('data-line-count', String(count));
    if (!gutter) return;
    var numbers = '';
    for (var i = 1; i <= count; ++i) numbers += i + '\n';
    if (gutter.textContent !== numbers) gutter.textContent = numbers;
    gutter.scrollTop = text.scrollTop;
  }
  function init(root) {
    root.querySelectorAll('.editor').forEach(function (editor) {
      var text = editor.querySelector('textarea');
      text.addEventListener('input', function () { number(editor); });
      text.addEventListener('scroll', function () { number(editor); });
      number(editor);
    });
  }
  window.xsisimPage = { init: init };
  init(document);
  var box = document.getElementById('page').getBoundingClientRect();
  document.documentElement.setAttribute('data-drawn-size',
      Math.ceil(box.right + box.left) + 'x' + Math.ceil(box.bottom + box.top));
})();
)JS";

}  // namespace

std::wstring RenderHtml(const Page& page, const PluginManager& plugins) {
  std::shared_ptr<PropertyObj> property = page.Property();
  std::wstring title, body;
  FieldIds ids;
  bool open = page.IsOpen();
  if (!property) {
    title = L"(no property)";
    body = L"<div class=\"ppg-note\">(the page's property no longer exists)</div>";
    open = false;
  } else {
    title = property->FullName();
    std::shared_ptr<PluginItemObj> item = plugins.FindPropertyType(property->typeName);
    if (!item) {
      body = L"<div class=\"ppg-note\">(its property type " + Escape(property->typeName) +
             L" is not loaded)</div>";
    } else if (!item->layout->items.empty()) {
      const LayoutNode tree = BuildLayoutTree(*item->layout);
      body = RenderNode(tree, *property, ids);
      if (tree.flattened)
        body += L"<div class=\"ppg-note\" data-flattened>(" + FlattenedNote() + L")</div>";
    } else {
      // No layout: every parameter in the order of creation, as a plain page.
      for (const auto& param : property->parameters)
        body += RenderParameter(nullptr, param.get(), ids);
    }
  }
  const std::wstring type = property ? property->typeName : std::wstring();
  std::wstring out =
      L"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      L"<meta name=\"viewport\" content=\"width=device-width\">\n"
      L"<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
      Escape(title + (type.empty() ? L"" : L" [" + type + L"]")) + L"</title>\n<style>" + kStyle +
      L"</style>\n</head>\n<body>\n";
  out += L"<div id=\"page\" class=\"ppg" + std::wstring(open ? L"" : L" ppg-closed") + L"\"" +
         Attr(L"data-property", property ? property->FullName() : std::wstring()) +
         Attr(L"data-type", type) + Attr(L"data-open", open ? L"true" : L"false") + L">\n";
  out += L"<div class=\"ppg-title\"><span class=\"ppg-name\">" + Escape(title) + L"</span>";
  if (!type.empty()) out += L"<span class=\"ppg-type\">[" + Escape(type) + L"]</span>";
  if (!open && property) out += L"<span class=\"ppg-type\">(closed)</span>";
  out += L"</div>\n<div class=\"ppg-body\">" + body + L"</div>\n</div>\n<script>" + kScript +
         L"</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace sim
