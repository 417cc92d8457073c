// A page as text, for a terminal: what a user of the command-line host looks
// at. Groups are framed with their labels (sibling groups alike), rows stand
// side by side, and only the parameters the page shows (capability flag 8
// clear) appear. Check boxes read [x] or [ ], grids are aligned tables with
// their labels, a combo lists its entries with the chosen one marked, and a
// button tells when it is disabled. Pixel widths become columns of eight
// pixels: a control's siUICX is the least width it takes (a static text wraps
// there, a button's label is centred in it), a grid's column widths the least
// widths of its columns. In a row every item takes an equal share of the
// width, so an unlabelled group that shows nothing is blank space there:
//
//   Scene_Root.Tovarin [TovarinProp]
//   ================================
//   file path: /home/me/plugins/TovarinSample.so
//   +- plug-in details ---------------------------+
//   | [x] show details                            |
//   | Name          | TovarinSample               |
//   | Author        | Ilse Varga                  |
//   ...
//   +- script code -------------------------------+
//   | code editor (VBScript):                     |
//   |   (empty)                                   |
//   | script language: VBScript                   |
//   |   ( ) JScript Language [JScript]            |
//   |   (*) VB Script Language [VBScript]         |
//   +---------------------------------------------+
//   +- unload management -------------------------+
//   | [ ] unload plug-in after code execution     |
//   | [  unload   ]                               |
//   +---------------------------------------------+
//                           [    run    ]
#include "pages/render_text.h"

#include <algorithm>

#include "model/page.h"
#include "model/plugin_manager.h"
#include "pages/layout_tree.h"

namespace sim {

namespace {

using Block = std::vector<std::wstring>;

// A long cell would push a table of several columns off any terminal; its
// end is cut. A grid of one column shows its cells whole.
constexpr size_t kMaxCell = 60;

// A character of a terminal stands for this many of the page's pixels.
constexpr long kPixelsPerColumn = 8;

// Pixels as columns, rounded up; 0 for no width.
size_t Columns(long pixels) {
  // A width past any screen is taken as the widest line drawn.
  constexpr long kMaxPixels = 240 * kPixelsPerColumn;
  if (pixels <= 0) return 0;
  return static_cast<size_t>((std::min(pixels, kMaxPixels) + kPixelsPerColumn - 1) /
                             kPixelsPerColumn);
}

size_t Width(const Block& block) {
  size_t width = 0;
  for (const std::wstring& line : block) width = std::max(width, line.size());
  return width;
}

std::wstring Pad(const std::wstring& text, size_t width) {
  return text.size() >= width ? text : text + std::wstring(width - text.size(), L' ');
}

// One line of text: line breaks and tabs become blanks.
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\n' || c == L'\r' || c == L'\t') c = L' ';
  return text;
}

std::wstring Cell(const XSI::CValue& value, bool cut) {
  std::wstring text = OneLine(value.GetAsText().GetWideString());
  if (cut && text.size() > kMaxCell) text = text.substr(0, kMaxCell - 3) + L"...";
  return text;
}

void Append(Block& to, const Block& from) { to.insert(to.end(), from.begin(), from.end()); }

bool BoolAttribute(const PPGItemObj* item, const wchar_t* name) {
  if (!item) return false;
  const XSI::CValue* value = FindAttribute(item->attributes, name);
  return value && static_cast<bool>(*value);
}

std::wstring TextAttribute(const PPGItemObj* item, const wchar_t* name) {
  if (!item) return {};
  const XSI::CValue* value = FindAttribute(item->attributes, name);
  return value ? std::wstring(value->GetAsText().GetWideString()) : std::wstring();
}

// siUICX in columns; 0 when missing or not a positive number.
size_t ItemColumns(const PPGItemObj* item) {
  if (!item) return 0;
  const XSI::CValue* value = FindAttribute(item->attributes, XSI::siUICX);
  return value ? Columns(static_cast<long>(*value)) : 0;
}

// siUIGridColumnWidths ("L:C1:C2:..." in pixels, L the row-label column) as
// the least widths of the label column and the grid's columns; an entry that
// is not a number is no width.
std::vector<size_t> GridColumns(const PPGItemObj* item, long columns) {
  std::vector<size_t> widths(static_cast<size_t>(columns) + 1, 0);
  const std::wstring text = TextAttribute(item, XSI::siUIGridColumnWidths);
  size_t at = 0;
  for (size_t i = 0; i < widths.size() && at <= text.size(); ++i) {
    size_t end = text.find(L':', at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring part = text.substr(at, end - at);
    wchar_t* stop = nullptr;
    const long pixels = part.empty() ? 0 : std::wcstol(part.c_str(), &stop, 10);
    if (!part.empty() && *stop == L'\0') widths[i] = Columns(pixels);
    at = end + 1;
  }
  return widths;
}

// Words of a text laid in lines of at most width; a longer word is broken.
Block Wrap(const std::wstring& text, size_t width) {
  Block out;
  std::wstring line;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == L' ') {
      ++at;
      continue;
    }
    size_t end = text.find(L' ', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(at, end - at);
    at = end;
    while (!word.empty()) {
      const size_t room =
          line.empty() ? width : (line.size() + 1 < width ? width - line.size() - 1 : 0);
      if (word.size() <= room) {
        line += (line.empty() ? L"" : L" ") + word;
        word.clear();
      } else if (line.empty()) {
        line = word.substr(0, width);
        word.erase(0, width);
        out.push_back(line);
        line.clear();
      } else {
        out.push_back(line);
        line.clear();
      }
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The grid as an aligned table; the row-label column and the header appear
// only when the grid has such labels.
Block RenderGrid(const PPGItemObj* item, const GridDataObj& grid) {
  Block out;
  if (grid.columns == 0) {
    out.push_back(L"(empty grid)");
    return out;
  }
  const bool rowLabels = std::any_of(grid.rowLabels.begin(), grid.rowLabels.end(),
                                     [](const std::wstring& l) { return !l.empty(); });
  const bool header = std::any_of(grid.columnLabels.begin(), grid.columnLabels.end(),
                                  [](const std::wstring& l) { return !l.empty(); });
  // Column 0 of `table` is the row labels (when shown); table[0] the header.
  std::vector<std::vector<std::wstring>> table;
  auto line = [&](const std::wstring& label, auto cellText) {
    std::vector<std::wstring> cells;
    if (rowLabels) cells.push_back(OneLine(label));
    for (long column = 0; column < grid.columns; ++column) cells.push_back(cellText(column));
    table.push_back(std::move(cells));
  };
  if (header)
    line(L"", [&](long column) { return OneLine(grid.columnLabels[static_cast<size_t>(column)]); });
  for (long row = 0; row < grid.rows; ++row)
    line(grid.rowLabels[static_cast<size_t>(row)], [&](long column) {
      return Cell(grid.cells[static_cast<size_t>(row * grid.columns + column)], grid.columns > 1);
    });

  const size_t count = table.empty() ? 0 : table[0].size();
  std::vector<size_t> widths(count, 0);
  // The widths the layout gives, as least widths: nothing a cell holds is cut
  // for them.
  const std::vector<size_t> given = GridColumns(item, grid.columns);
  for (size_t i = 0; i < count; ++i) widths[i] = given[rowLabels ? i : i + 1];
  for (const auto& cells : table)
    for (size_t i = 0; i < count; ++i) widths[i] = std::max(widths[i], cells[i].size());
  auto join = [&](const std::vector<std::wstring>& cells) {
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += L" | ";
      text += i + 1 < count ? Pad(cells[i], widths[i]) : cells[i];
    }
    // The last column is not padded; trailing blanks would only be noise.
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
  };
  for (size_t r = 0; r < table.size(); ++r) {
    out.push_back(join(table[r]));
    if (r == 0 && header) {
      std::wstring rule;
      for (size_t i = 0; i < count; ++i) {
        if (i > 0) rule += L"-+-";
        rule += std::wstring(std::max<size_t>(widths[i], 1), L'-');
      }
      out.push_back(rule);
    }
  }
  if (grid.rows == 0) out.push_back(L"(no rows)");
  // Rows kept from before a refused shape no longer match what was asked.
  if (!grid.refused.empty()) out.push_back(L"(refused: " + grid.refused + L")");
  return out;
}

// A combo: its value, then its entries (label and value pairs) with the
// current one marked, so a user knows what "set" takes.
Block RenderCombo(const std::wstring& label, const PPGItemObj* item, const ParameterObj& param) {
  Block out;
  const std::wstring current = param.value.GetAsText().GetWideString();
  const XSI::CValueArray entries = item ? item->uiItems : XSI::CValueArray();
  bool offered = false;
  Block lines;
  for (long i = 0; i + 1 < entries.GetCount(); i += 2) {
    const std::wstring entryLabel = OneLine(entries[i].GetAsText().GetWideString());
    const std::wstring entryValue = OneLine(entries[i + 1].GetAsText().GetWideString());
    const bool chosen = entryValue == current;
    offered = offered || chosen;
    lines.push_back(std::wstring(chosen ? L"  (*) " : L"  ( ) ") + entryLabel + L" [" + entryValue +
                    L"]");
  }
  std::wstring head = (label.empty() ? std::wstring() : label + L": ") +
                      (current.empty() ? L"(none)" : OneLine(current));
  if (entries.GetCount() < 2)
    head += L"  (no entries)";
  else if (!offered)
    head += L"  (not among the entries)";
  out.push_back(head);
  Append(out, lines);
  return out;
}

Block RenderEditor(const std::wstring& label, const PPGItemObj* item, const ParameterObj& param) {
  Block out;
  std::wstring title = label.empty() ? L"code editor" : label;
  const std::wstring language = TextAttribute(item, XSI::siUILanguage);
  if (!language.empty()) title += L" (" + language + L")";
  out.push_back(title + L":");
  const std::wstring text = param.value.GetAsText().GetWideString();
  if (text.empty()) {
    out.push_back(L"  (empty)");
    return out;
  }
  const bool numbered = BoolAttribute(item, XSI::siUILineNumbering);
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find(L'\n', start);
    std::wstring line = text.substr(start, end == std::wstring::npos ? end : end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  const size_t digits = std::to_wstring(lines.size()).size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::wstring prefix = L"  ";
    if (numbered) {
      std::wstring number = std::to_wstring(i + 1);
      prefix += std::wstring(digits - number.size(), L' ') + number + L" | ";
    }
    std::wstring line = lines[i];
    for (wchar_t& c : line)
      if (c == L'\t') c = L' ';
    out.push_back(prefix + line);
  }
  return out;
}

// One parameter's control; nothing when the parameter is hidden or missing.
Block RenderParameter(const PPGItemObj* item, const ParameterObj* param) {
  Block out;
  if (!param || (param->capabilities & XSI::siNotInspectable) != 0) return out;
  std::wstring label = item && !item->label.empty() ? item->label
                       : !param->label.empty()      ? param->label
                                                    : param->name;
  if (BoolAttribute(item, XSI::siUINoLabel)) label.clear();
  label = OneLine(label);
  std::wstring control = item ? item->controlType : std::wstring();
  if (control.empty()) {
    if (param->grid)
      control = XSI::siControlGrid;
    else if (param->valueType == XSI::CValue::siBool)
      control = XSI::siControlCheck;
    else if (item && item->uiItems.GetCount() > 0)
      control = XSI::siControlCombo;
  }

  if (param->grid) {
    if (!label.empty()) out.push_back(label + L":");
    Append(out, RenderGrid(item, *param->grid));
  } else if (control == XSI::siControlCheck) {
    out.push_back(std::wstring(static_cast<bool>(param->value) ? L"[x]" : L"[ ]") +
                  (label.empty() ? L"" : L" " + label));
  } else if (control == XSI::siControlStatic) {
    const std::wstring text = OneLine(param->value.GetAsText().GetWideString());
    const size_t width = ItemColumns(item);
    if (width > 0)
      Append(out, Wrap(text, width));
    else if (!text.empty())
      out.push_back(text);
  } else if (control == XSI::siControlCombo) {
    Append(out, RenderCombo(label, item, *param));
  } else if (control == XSI::siControlTextEditor) {
    Append(out, RenderEditor(label, item, *param));
  } else {
    const std::wstring text = OneLine(param->value.GetAsText().GetWideString());
    out.push_back((label.empty() ? L"" : label + L": ") + (text.empty() ? L"(empty)" : text));
  }
  // A control given a width takes at least that much room.
  const size_t width = ItemColumns(item);
  if (!out.empty() && out[0].size() < width) out[0] = Pad(out[0], width);
  return out;
}

Block RenderButton(const PPGItemObj& item) {
  const std::wstring label = OneLine(item.label.empty() ? item.name : item.label);
  // The label centred in the button's width, brackets included.
  const size_t width = ItemColumns(&item);
  const size_t blanks = width > label.size() + 4 ? width - label.size() - 2 : 2;
  std::wstring text = L"[" + std::wstring(blanks / 2, L' ') + label +
                      std::wstring(blanks - blanks / 2, L' ') + L"]";
  if (BoolAttribute(&item, XSI::siUIButtonDisable)) text += L" (disabled)";
  // The session presses buttons by name; say it when the label differs.
  if (item.name != label) text += L" (press " + item.name + L")";
  return {text};
}

// The widest a framed line is drawn: a longer one (a huge value, a long
// line of code) is cut, so that a frame, which pads every line to its
// widest, stays the size of what a terminal shows.
constexpr size_t kMaxFramedLine = 240;

std::wstring Cut(const std::wstring& line) {
  return line.size() <= kMaxFramedLine ? line : line.substr(0, kMaxFramedLine - 3) + L"...";
}

// The width inside a group's frame that its label and lines need.
size_t InnerWidth(const std::wstring& label, const Block& body) {
  const size_t title = Cut(OneLine(label)).size();
  size_t width = 0;
  for (const std::wstring& line : body)
    width = std::max(width, std::min(line.size(), kMaxFramedLine));
  return std::max(width, title == 0 ? size_t{0} : title + 3);
}

Block Frame(const std::wstring& label, const Block& body, size_t minInner = 0) {
  const std::wstring title = Cut(OneLine(label));
  // A page drawn at a width wider than any frame can be is drawn at that.
  const size_t inner = std::max(InnerWidth(label, body), std::min(minInner, kMaxFramedLine + 8));
  Block out;
  std::wstring top = title.empty() ? L"+-" : L"+- " + title + L" ";
  top += std::wstring(inner + 3 - top.size(), L'-') + L"+";
  out.push_back(top);
  for (const std::wstring& line : body) out.push_back(L"| " + Pad(Cut(line), inner) + L" |");
  out.push_back(L"+" + std::wstring(inner + 2, L'-') + L"+");
  return out;
}

using Node = LayoutNode;

// A node's text. A group's lines come unframed so that its container can
// give sibling groups one width; a row's cells come apart so that its
// container can share its width among them.
struct Part {
  Block lines;
  bool group = false;
  std::wstring label;
  bool row = false;
  std::vector<Block> cells;  // a row's items, each drawn to its own width
};

Part Plain(Block lines) {
  Part part;
  part.lines = std::move(lines);
  return part;
}

// The least width a row takes: its cells two blanks apart.
size_t RowWidth(const std::vector<Block>& cells) {
  size_t width = 0;
  for (const Block& cell : cells) width += Width(cell) + 2;
  return width > 0 ? width - 2 : 0;
}

// A row's cells side by side, top-aligned, each starting at its equal share
// of width (or two blanks after the one before, when that is wider).
Block LayRow(const std::vector<Block>& cells, size_t width) {
  Block out;
  size_t height = 0;
  for (const Block& cell : cells) height = std::max(height, cell.size());
  const size_t share = cells.empty() ? 0 : (width + 2) / cells.size();
  for (size_t line = 0; line < height; ++line) {
    std::wstring text;
    size_t end = 0;  // where the cell before ends
    for (size_t i = 0; i < cells.size(); ++i) {
      const size_t at = std::max(i * share, i == 0 ? size_t{0} : end + 2);
      if (line < cells[i].size()) text = Pad(text, at) + cells[i][line];
      end = at + Width(cells[i]);
    }
    while (!text.empty() && text.back() == L' ') text.pop_back();
    out.push_back(text);
  }
  return out;
}

Part RenderNode(const Node& node, const PropertyObj& property);

// Parts one under the other; the groups among them framed alike, as wide as
// the widest needs, and the rows among them spread over the width of the
// rest.
Block Stack(const std::vector<Part>& parts, size_t minInner = 0) {
  size_t inner = minInner;
  bool groups = false;
  for (const Part& part : parts)
    if (part.group) {
      groups = true;
      inner = std::max(inner, InnerWidth(part.label, part.lines));
    }
  size_t width = groups ? inner + 4 : minInner;
  for (const Part& part : parts)
    width = std::max(width, part.row ? RowWidth(part.cells) : part.group ? 0 : Width(part.lines));
  Block out;
  for (const Part& part : parts) {
    if (part.group)
      Append(out, Frame(part.label, part.lines, inner));
    else if (part.row)
      Append(out, LayRow(part.cells, width));
    else
      Append(out, part.lines);
  }
  return out;
}

Part RenderNode(const Node& node, const PropertyObj& property) {
  std::vector<Part> parts;
  for (const Node& child : node.children) parts.push_back(RenderNode(child, property));
  const PPGItemObj* item = node.item;
  if (!item) return Plain(Stack(parts));
  switch (item->itemType) {
    case XSI::siItemGroup: {
      Block body = Stack(parts);
      // An unlabelled group with nothing shown is only spacing: blank room in
      // a row, nothing in a column.
      if (body.empty() && item->label.empty()) return Part();
      // A group without a border is its label and its lines, unframed.
      if (!item->border) {
        Block lines;
        if (!item->label.empty()) lines.push_back(OneLine(item->label) + L":");
        Append(lines, body);
        return Plain(std::move(lines));
      }
      Part group = Plain(std::move(body));
      group.group = true;
      group.label = item->label;
      return group;
    }
    case XSI::siItemRow: {
      // Each group framed to its own width; a spacer keeps its share.
      Part row;
      row.row = true;
      for (const Part& part : parts) {
        if (part.row)
          row.cells.push_back(LayRow(part.cells, RowWidth(part.cells)));
        else
          row.cells.push_back(part.group ? Frame(part.label, part.lines) : part.lines);
      }
      return row;
    }
    case XSI::siItemButton:
      return Plain(RenderButton(*item));
    default:
      return Plain(RenderParameter(item, property.Find(item->name).get()));
  }
}

}  // namespace

std::wstring RenderText(const Page& page, const PluginManager& plugins, size_t width) {
  std::shared_ptr<PropertyObj> property = page.Property();
  if (!property) return L"(the page's property no longer exists)\n";
  Block lines;
  std::wstring title = property->FullName() + L" [" + property->typeName + L"]";
  if (!page.IsOpen()) title += L" (closed)";
  lines.push_back(title);
  lines.push_back(std::wstring(title.size(), L'='));

  std::shared_ptr<PluginItemObj> item = plugins.FindPropertyType(property->typeName);
  if (!item) {
    lines.push_back(L"(its property type " + property->typeName + L" is not loaded)");
  } else if (!item->layout->items.empty()) {
    // The page's own groups framed at least width wide, frame included.
    std::vector<Part> parts;
    const Node tree = BuildLayoutTree(*item->layout);
    for (const Node& child : tree.children) parts.push_back(RenderNode(child, *property));
    Append(lines, Stack(parts, width > 4 ? width - 4 : 0));
    if (tree.flattened) lines.push_back(L"(" + FlattenedNote() + L")");
  } else {
    // No layout: every parameter in the order of creation, as a plain page.
    for (const auto& param : property->parameters)
      Append(lines, RenderParameter(nullptr, param.get()));
  }
  std::wstring out;
  // Unframed lines too: a terminal shows no more of them.
  for (std::wstring line : lines) {
    if (line.size() > kMaxFramedLine + 8) line = Cut(line);
    // Room a width keeps outside a frame shows as nothing on a terminal.
    while (!line.empty() && line.back() == L' ') line.pop_back();
    out += line + L"\n";
  }
  return out;
}

}  // namespace sim
