// The seam's wrappers for the scene: project and scene items, custom
// properties, parameters, grids and page layouts. Each finds its object
// through its reference and does nothing harmful when that reference is not
// valid (it returns CStatus::Fail, an empty value or an invalid wrapper).
#include <algorithm>
#include <string>
#include <utility>

#include "host/host.h"
#include "model/properties.h"
#include "seam/wrapping.h"

namespace XSI {

namespace {

using sim::seam::Get;
using sim::seam::RefsOf;
using sim::seam::Str;
using sim::seam::W;

// Taking a long lets enum values such as data types and capability flags be passed directly, so
// they show as numbers in the trace and in messages.
std::wstring Num(long n) { return std::to_wstring(n); }
// Plain text without the type marks that sim::seam::Shown adds.
std::wstring Text(const CValue& v) { return W(v.GetAsText()); }

// A grid may not grow past this many cells (a report of a million items
// fits): a runaway row count must fail plainly rather than exhaust memory.
constexpr long long kMaxGridCells = 4LL * 1000 * 1000;

void HostError(const std::wstring& text) { sim::Host::Get().log().Message(text, siErrorMsg); }

// A new count of rows or columns, against the other count; logs a refusal
// and keeps it on the grid, whose page shows it.
bool ShapeFits(sim::GridDataObj& grid, long count, long other, const wchar_t* what) {
  // Stays empty while the count is acceptable, which is also how the end of the function tells
  // success from refusal. When the other count is 0 the product is 0, so the cell limit cannot
  // refuse the first of two counts, only the second.
  std::wstring refusal;
  if (count < 0) {
    refusal = L"A grid cannot have " + std::to_wstring(count) + L" " + what + L".";
  } else if (static_cast<long long>(count) * other > kMaxGridCells) {
    // The test above multiplies in long long because long has 32 bits on Windows, where 100,000 by
    // 50,000 would overflow. Exactly 4,000,000 cells are still accepted, such as 1,000,000 rows by
    // 4 columns; one row more makes 4,000,004 and is refused.
    refusal = L"A grid of " + std::to_wstring(count) + L" " + what + L" by " +
              std::to_wstring(other) + L" would hold more than the host's " +
              std::to_wstring(kMaxGridCells) + L" cells.";
  }
  // Written on success too, where the empty text clears an earlier refusal so that the page stops
  // showing it.
  grid.refused = refusal;
  if (refusal.empty()) return true;
  HostError(refusal);
  return false;
}

// The types AddParameter accepts. siRef is left out because a parameter holding a reference is
// made by AddGridParameter, which also creates the grid it refers to.
bool KnownValueType(CValue::DataType type) {
  return type == CValue::siString || type == CValue::siBool || type == CValue::siInt4 ||
         type == CValue::siDouble;
}

// A parameter's value: a grid parameter's is a reference to its grid data.
CValue ValueOf(const sim::ParameterObj& param) {
  if (param.grid) return CValue(sim::MakeRef(param.grid));
  return param.value;
}

CStatus StoreValue(sim::ParameterObj& param, const CValue& value) {
  if (param.grid) return CStatus::Fail;  // a grid is changed through its GridData
  // Converting on each store keeps the value in the type the parameter was declared with, whatever
  // the caller passes.
  param.value = sim::ConvertToType(value, param.valueType);
  return CStatus::OK;
}

// The layout of a property's type, which every instance of the type shares.
std::shared_ptr<sim::LayoutObj> LayoutOfType(const sim::PropertyObj& property) {
  // Looked up by type name on each call and not remembered, so a type that can no longer be found
  // gives null and not an outdated layout.
  std::shared_ptr<sim::PluginItemObj> item =
      sim::Host::Get().plugins().FindPropertyType(property.typeName);
  return item ? item->layout : nullptr;
}

}  // namespace

// ---- ProjectItem -------------------------------------------------------

Parameter ProjectItem::GetParameter(const CString& scriptName) const {
  // Parameters belong to properties. On a project item that is not a property, this and the
  // methods below find nothing and return their empty results.
  auto property = Get<sim::PropertyObj>(*this);
  if (!property) return Parameter();
  auto param = property->Find(W(scriptName));
  return param ? Parameter(sim::MakeRef(param)) : Parameter();
}

CRefArray ProjectItem::GetParameters() const {
  auto property = Get<sim::PropertyObj>(*this);
  return property ? RefsOf(property->parameters) : CRefArray();
}

CValue ProjectItem::GetParameterValue(const CString& scriptName, double) const {
  auto property = Get<sim::PropertyObj>(*this);
  auto param = property ? property->Find(W(scriptName)) : nullptr;
  // The unnamed double plays no part: a parameter has one value, returned for whatever is passed.
  // For a grid parameter that value is a reference to its GridData.
  return param ? ValueOf(*param) : CValue();
}

CStatus ProjectItem::PutParameterValue(const CString& scriptName, const CValue& value, double) {
  SIM_TRACE(L"ProjectItem::PutParameterValue(" + W(scriptName) + L", " + Text(value) + L")");
  auto property = Get<sim::PropertyObj>(*this);
  auto param = property ? property->Find(W(scriptName)) : nullptr;
  // An unknown name fails here, and a grid parameter fails inside StoreValue. The caller sees the
  // same status for both.
  return param ? StoreValue(*param, value) : CStatus::Fail;
}

PPGLayout ProjectItem::GetPPGLayout() const {
  auto property = Get<sim::PropertyObj>(*this);
  // The layout is shared by the type, so a change made through one property's layout reaches the
  // other properties of that type.
  auto layout = property ? LayoutOfType(*property) : nullptr;
  return layout ? PPGLayout(sim::MakeRef(layout)) : PPGLayout();
}

// ---- SceneItem ---------------------------------------------------------

CRefArray SceneItem::GetProperties() const {
  auto item = Get<sim::SceneItemObj>(*this);
  return item ? RefsOf(item->properties) : CRefArray();
}

Property SceneItem::AddProperty(const CString& type, bool branch, const CString& name) {
  // Properties here are local whatever the branch flag says; the trace keeps
  // what the caller asked for.
  SIM_TRACE(L"SceneItem::AddProperty(" + W(type) + L", " + (branch ? L"branch" : L"local") + L", " +
            W(name) + L")");
  auto item = Get<sim::SceneItemObj>(*this);
  // The scene's AddProperty takes the item by reference, so a missing item has to be turned away
  // before the call.
  if (!item) return Property();
  return Property(sim::MakeRef(sim::Host::Get().scene().AddProperty(*item, W(type), W(name))));
}

// ---- CustomProperty ----------------------------------------------------

CStatus CustomProperty::AddParameter(const CString& scriptName, CValue::DataType type,
                                     long capabilities, const CString& name,
                                     const CString& description, const CValue& defaultValue,
                                     Parameter& out) {
  SIM_TRACE(L"CustomProperty::AddParameter(" + W(scriptName) + L", " + Num(type) + L", " +
            Num(capabilities) + L", " + Text(defaultValue) + L")");
  out = Parameter();
  auto property = Get<sim::PropertyObj>(*this);
  if (!property) return CStatus::Fail;
  // Made only for a refusal: a property of many parameters adds them all.
  const auto where = [&] {
    return L"Cannot add parameter \"" + W(scriptName) + L"\" to " + property->FullName() + L": ";
  };
  if (scriptName.IsEmpty()) {
    HostError(where() + L"a parameter needs a script name.");
    return CStatus::InvalidArgument;
  }
  if (!KnownValueType(type)) {
    HostError(where() + L"value type " + Num(type) + L" is not one the host stores.");
    return CStatus::InvalidArgument;
  }
  std::wstring wanted = W(scriptName);
  if (property->Find(wanted)) {
    HostError(where() + L"the property already has a parameter of that name.");
    return CStatus::Fail;
  }
  auto param = std::make_shared<sim::ParameterObj>();
  param->name = std::move(wanted);
  param->parent = property;
  param->valueType = type;
  param->capabilities = capabilities;
  param->label = W(name);
  param->description = W(description);
  param->defaultValue = sim::ConvertToType(defaultValue, type);
  param->value = param->defaultValue;
  property->Add(param);
  out = Parameter(sim::MakeRef(param));
  return CStatus::OK;
}

Parameter CustomProperty::AddGridParameter(const CString& scriptName) {
  SIM_TRACE(L"CustomProperty::AddGridParameter(" + W(scriptName) + L")");
  auto property = Get<sim::PropertyObj>(*this);
  if (!property) return Parameter();
  if (scriptName.IsEmpty() || property->Find(W(scriptName))) {
    HostError(L"Cannot add grid parameter \"" + W(scriptName) + L"\" to " + property->FullName() +
              (scriptName.IsEmpty() ? L": a parameter needs a script name."
                                    : L": the property already has a parameter of that name."));
    return Parameter();
  }
  auto param = std::make_shared<sim::ParameterObj>();
  param->name = W(scriptName);
  param->parent = property;
  param->valueType = CValue::siRef;
  // What the host gives a new grid parameter: kept with the scene, shown.
  param->capabilities = siPersistable;
  param->label = W(scriptName);
  param->grid = std::make_shared<sim::GridDataObj>();
  param->grid->name = L"GridData";
  param->grid->parent = param;
  property->Add(param);
  return Parameter(sim::MakeRef(param));
}

// ---- Parameter ---------------------------------------------------------

CValue Parameter::GetValue(double) const {
  auto param = Get<sim::ParameterObj>(*this);
  return param ? ValueOf(*param) : CValue();
}

CStatus Parameter::PutValue(const CValue& value, double) {
  // Found before the trace, because the trace shows the parameter's name. An invalid wrapper is
  // traced with an empty name and then fails.
  auto param = Get<sim::ParameterObj>(*this);
  SIM_TRACE(L"Parameter::PutValue(" + (param ? param->name : std::wstring()) + L", " + Text(value) +
            L")");
  return param ? StoreValue(*param, value) : CStatus::Fail;
}

CValue Parameter::GetDefault() const {
  auto param = Get<sim::ParameterObj>(*this);
  if (!param) return CValue();
  // A grid parameter has no separate default, so this gives its live grid, with the edits made so
  // far.
  return param->grid ? ValueOf(*param) : param->defaultValue;
}

CValue::DataType Parameter::GetValueType() const {
  auto param = Get<sim::ParameterObj>(*this);
  // siEmpty marks an invalid wrapper; neither way of adding a parameter stores that type.
  return param ? param->valueType : CValue::siEmpty;
}

CStatus Parameter::PutCapabilityFlag(siCapabilities flag, bool on) {
  auto param = Get<sim::ParameterObj>(*this);
  SIM_TRACE(L"Parameter::PutCapabilityFlag(" + (param ? param->name : std::wstring()) + L", " +
            Num(flag) + L", " + (on ? L"true" : L"false") + L")");
  if (!param) return CStatus::Fail;
  // Setting or clearing touches only the bits of the flag, and repeating it changes nothing. With
  // capabilities 5 and flag 4, clearing gives 1, and setting it again gives 5.
  if (on)
    param->capabilities |= flag;
  else
    param->capabilities &= ~static_cast<long>(flag);
  return CStatus::OK;
}

bool Parameter::GetCapabilityFlag(siCapabilities flag) const {
  auto param = Get<sim::ParameterObj>(*this);
  // If several bits are passed together, one of them being set is enough for true.
  return param && (param->capabilities & flag) != 0;
}

long Parameter::GetCapabilities() const {
  auto param = Get<sim::ParameterObj>(*this);
  return param ? param->capabilities : 0;
}

// ---- GridData ----------------------------------------------------------

CStatus GridData::BeginEdit() {
  SIM_TRACE(L"GridData::BeginEdit");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  // Edits nest by counting: after two BeginEdit calls it takes two EndEdit calls to return to 0.
  // The Put methods below do not test the depth, so they also work outside an edit.
  ++grid->editDepth;
  return CStatus::OK;
}

CStatus GridData::EndEdit() {
  SIM_TRACE(L"GridData::EndEdit");
  auto grid = Get<sim::GridDataObj>(*this);
  // An EndEdit without a matching BeginEdit fails, which keeps the depth from going below 0.
  if (!grid || grid->editDepth == 0) return CStatus::Fail;
  --grid->editDepth;
  return CStatus::OK;
}

long GridData::GetColumnCount() const {
  auto grid = Get<sim::GridDataObj>(*this);
  return grid ? grid->columns : 0;
}

CStatus GridData::PutColumnCount(long count) {
  SIM_TRACE(L"GridData::PutColumnCount(" + Num(count) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  // Checked before the resize, so a refused count leaves the grid's shape and contents as they
  // were. ShapeFits has already logged the reason.
  if (!ShapeFits(*grid, count, grid->rows, L"columns")) return CStatus::InvalidArgument;
  grid->Resize(count, grid->rows);
  return CStatus::OK;
}

long GridData::GetRowCount() const {
  auto grid = Get<sim::GridDataObj>(*this);
  return grid ? grid->rows : 0;
}

CStatus GridData::PutRowCount(long count) {
  SIM_TRACE(L"GridData::PutRowCount(" + Num(count) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  // Here the columns are the other count. With 4 columns in place, 1,000,000 rows fit and
  // 1,000,001 do not.
  if (!ShapeFits(*grid, count, grid->columns, L"rows")) return CStatus::InvalidArgument;
  grid->Resize(grid->columns, count);
  return CStatus::OK;
}

CString GridData::GetColumnLabel(long column) const {
  auto grid = Get<sim::GridDataObj>(*this);
  // The test is against the column count, not the size of the label list, so the list must hold a
  // label for each column whenever the shape changes. Row labels rely on the same rule.
  if (!grid || column < 0 || column >= grid->columns) return CString();
  return Str(grid->columnLabels[static_cast<size_t>(column)]);
}

CStatus GridData::PutColumnLabel(long column, const CString& label) {
  SIM_TRACE(L"GridData::PutColumnLabel(" + Num(column) + L", " + W(label) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  // A column outside the grid is the caller's error and returns InvalidArgument; Fail is kept for
  // a missing grid. PutRowLabel and PutCell make the same distinction.
  if (column < 0 || column >= grid->columns) return CStatus::InvalidArgument;
  grid->columnLabels[static_cast<size_t>(column)] = W(label);
  return CStatus::OK;
}

CString GridData::GetRowLabel(long row) const {
  auto grid = Get<sim::GridDataObj>(*this);
  // An empty label may mean a row outside the grid as well as a row without a label.
  if (!grid || row < 0 || row >= grid->rows) return CString();
  return Str(grid->rowLabels[static_cast<size_t>(row)]);
}

CStatus GridData::PutRowLabel(long row, const CString& label) {
  SIM_TRACE(L"GridData::PutRowLabel(" + Num(row) + L", " + W(label) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  if (row < 0 || row >= grid->rows) return CStatus::InvalidArgument;
  grid->rowLabels[static_cast<size_t>(row)] = W(label);
  return CStatus::OK;
}

CValue GridData::GetCell(long column, long row) const {
  auto grid = Get<sim::GridDataObj>(*this);
  // Both indexes are tested separately, because a column that is too large could still land on a
  // real cell of a later row.
  if (!grid || column < 0 || column >= grid->columns || row < 0 || row >= grid->rows)
    return CValue();
  // Cells lie row after row. In a grid of 3 columns, column 1 of row 2 is at 2 * 3 + 1 = 7. The
  // factors are widened before they are multiplied.
  return grid->cells[static_cast<size_t>(row) * static_cast<size_t>(grid->columns) +
                     static_cast<size_t>(column)];
}

CStatus GridData::PutCell(long column, long row, const CValue& value) {
  SIM_TRACE(L"GridData::PutCell(" + Num(column) + L", " + Num(row) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  if (column < 0 || column >= grid->columns || row < 0 || row >= grid->rows)
    return CStatus::InvalidArgument;
  // The same position as in GetCell; the two must change together.
  grid->cells[static_cast<size_t>(row) * static_cast<size_t>(grid->columns) +
              static_cast<size_t>(column)] = value;
  return CStatus::OK;
}

CStatus GridData::PutData(const CValueArray& data) {
  SIM_TRACE(L"GridData::PutData(" + Num(data.GetCount()) + L")");
  auto grid = Get<sim::GridDataObj>(*this);
  if (!grid) return CStatus::Fail;
  // Cells are kept row after row, as the data comes. More values than cells
  // is the caller's mistake (an index past the end): said, and cut.
  const long cells = static_cast<long>(grid->cells.size());
  if (data.GetCount() > cells)
    sim::Host::Get().log().Message(L"GridData::PutData: " + Num(data.GetCount()) +
                                       L" values for a grid of " + Num(cells) +
                                       L" cells; the rest are dropped.",
                                   siWarningMsg);
  sim::seam::CopyValues(data, static_cast<size_t>(std::min(data.GetCount(), cells)), grid->cells);
  return CStatus::OK;
}

// ---- PPGItem -----------------------------------------------------------

CString PPGItem::GetName() const {
  auto item = Get<sim::PPGItemObj>(*this);
  return item ? Str(item->name) : CString();
}

CString PPGItem::GetLabel() const {
  auto item = Get<sim::PPGItemObj>(*this);
  return item ? Str(item->label) : CString();
}

siPPGItemType PPGItem::GetType() const {
  auto item = Get<sim::PPGItemObj>(*this);
  // An invalid item also answers siItemParameter, so test IsValid before relying on the type.
  return item ? item->itemType : siItemParameter;
}

CString PPGItem::GetControlType() const {
  auto item = Get<sim::PPGItemObj>(*this);
  return item ? Str(item->controlType) : CString();
}

CValue PPGItem::GetAttribute(const CString& name) const {
  auto item = Get<sim::PPGItemObj>(*this);
  // Points into the item's attributes, or is null when the item or the name is missing; both cases
  // give an empty value.
  const CValue* value = item ? sim::FindAttribute(item->attributes, W(name)) : nullptr;
  return value ? *value : CValue();
}

CStatus PPGItem::PutAttribute(const CString& name, const CValue& value) {
  auto item = Get<sim::PPGItemObj>(*this);
  SIM_TRACE(L"PPGItem::PutAttribute(" + (item ? item->name : std::wstring()) + L", " + W(name) +
            L", " + sim::seam::Shown(value) + L")");
  // Tested after the trace, so refused calls are traced as well.
  if (!item || name.IsEmpty()) return CStatus::Fail;
  sim::SetAttribute(item->attributes, name.GetWideString(), value);
  return CStatus::OK;
}

CValueArray PPGItem::GetUIItems() const {
  auto item = Get<sim::PPGItemObj>(*this);
  return item ? item->uiItems : CValueArray();
}

CStatus PPGItem::PutUIItems(const CValueArray& items) {
  auto item = Get<sim::PPGItemObj>(*this);
  SIM_TRACE(L"PPGItem::PutUIItems(" + (item ? item->name : std::wstring()) + L", " +
            Num(items.GetCount()) + L")");
  // Only a control shows entries; a button or a group has none to take.
  if (!item || item->itemType != siItemParameter) return CStatus::Fail;
  item->uiItems = items;
  return CStatus::OK;
}

// ---- PPGLayout ---------------------------------------------------------

namespace {
// The Add and End methods of PPGLayout all come through here. A layout is a flat list in call
// order, in which groups and rows are marked by a start item and an end item: AddGroup, AddItem,
// EndGroup makes three items. The order of the calls is therefore the structure of the page.
PPGItem Append(const CBase& wrapper, siPPGItemType type, const CString& scriptName,
               const CString& label, const CString& controlType) {
  auto layout = Get<sim::LayoutObj>(wrapper);
  if (!layout) return PPGItem();
  auto item = std::make_shared<sim::PPGItemObj>();
  item->itemType = type;
  item->name = W(scriptName);
  item->label = W(label);
  item->controlType = W(controlType);
  item->parent = layout;
  layout->items.push_back(item);
  if (type == siItemGroup || type == siItemRow) {
    // The increment comes first in the condition so that each start is counted, even once the
    // warning has been given. The warning appears once for a layout, when the depth first passes
    // the limit; the item itself is added in any case.
    if (++layout->depth > sim::LayoutObj::kMaxNesting && !layout->warnedDeep) {
      layout->warnedDeep = true;
      sim::Host::Get().log().Message(
          L"A page layout nests groups and rows more than " +
              std::to_wstring(sim::LayoutObj::kMaxNesting) +
              L" deep: the deeper ones are drawn flat, inside the deepest.",
          siWarningMsg);
    }
  } else if ((type == siItemGroupEnd || type == siItemRowEnd) && layout->depth > 0) {
    // An end with nothing open is still listed but does not take the depth below 0, which would
    // hide later nesting from the limit. Groups and rows share this one counter, so it does not
    // tell which of the two was closed.
    --layout->depth;
  }
  return PPGItem(sim::MakeRef(item));
}
}  // namespace

CStatus PPGLayout::Clear() {
  SIM_TRACE(L"PPGLayout::Clear");
  auto layout = Get<sim::LayoutObj>(*this);
  if (!layout) return CStatus::Fail;
  layout->items.clear();  // references to the old items turn invalid
  // Without this, groups left open on the old page would count against the new one. warnedDeep is
  // not reset, so a page that is cleared and rebuilt does not repeat the warning.
  layout->depth = 0;
  return CStatus::OK;
}

PPGItem PPGLayout::AddItem(const CString& scriptName, const CString& label,
                           const CString& controlType) {
  SIM_TRACE(L"PPGLayout::AddItem(" + W(scriptName) + L", " + W(label) + L", " + W(controlType) +
            L")");
  return Append(*this, siItemParameter, scriptName, label, controlType);
}

PPGItem PPGLayout::AddEnumControl(const CString& scriptName, const CValueArray& items,
                                  const CString& label, const CString& controlType) {
  SIM_TRACE(L"PPGLayout::AddEnumControl(" + W(scriptName) + L", " + Num(items.GetCount()) + L", " +
            W(label) + L", " + W(controlType) + L")");
  // An empty control type means a combo box, the usual way to show a list of choices.
  PPGItem item = Append(*this, siItemParameter, scriptName, label,
                        controlType.IsEmpty() ? CString(siControlCombo) : controlType);
  // Append does not take the entries, so they are set on the item afterwards. When the layout was
  // invalid there is no item, and the invalid wrapper is returned unchanged.
  if (auto object = Get<sim::PPGItemObj>(item)) object->uiItems = items;
  return item;
}

PPGItem PPGLayout::AddButton(const CString& scriptName, const CString& label) {
  SIM_TRACE(L"PPGLayout::AddButton(" + W(scriptName) + L", " + W(label) + L")");
  return Append(*this, siItemButton, scriptName, label, CString());
}

PPGItem PPGLayout::AddGroup(const CString& label, bool border, long width) {
  SIM_TRACE(L"PPGLayout::AddGroup(" + W(label) + L", " + (border ? L"true" : L"false") + L", " +
            Num(width) + L")");
  // A group has no script name, so the lookup by name cannot return it; the caller has to keep
  // this wrapper or find the group by index.
  PPGItem group = Append(*this, siItemGroup, CString(), label, CString());
  if (auto item = Get<sim::PPGItemObj>(group)) item->border = border;
  return group;
}

CStatus PPGLayout::EndGroup() {
  SIM_TRACE(L"PPGLayout::EndGroup");
  // The new marker is valid whenever the layout is, so Fail means an invalid layout. An end
  // without a start still returns OK.
  return Append(*this, siItemGroupEnd, CString(), CString(), CString()).IsValid() ? CStatus::OK
                                                                                  : CStatus::Fail;
}

CStatus PPGLayout::AddRow() {
  SIM_TRACE(L"PPGLayout::AddRow");
  return Append(*this, siItemRow, CString(), CString(), CString()).IsValid() ? CStatus::OK
                                                                             : CStatus::Fail;
}

CStatus PPGLayout::EndRow() {
  SIM_TRACE(L"PPGLayout::EndRow");
  return Append(*this, siItemRowEnd, CString(), CString(), CString()).IsValid() ? CStatus::OK
                                                                                : CStatus::Fail;
}

long PPGLayout::GetCount() const {
  auto layout = Get<sim::LayoutObj>(*this);
  // Counts the start and end markers of groups and rows too, not just the controls and buttons.
  return layout ? static_cast<long>(layout->items.size()) : 0;
}

PPGItem PPGLayout::GetItem(long index) const {
  auto layout = Get<sim::LayoutObj>(*this);
  // The index runs over the same flat list as GetCount. After AddGroup, AddItem and EndGroup, the
  // control is at index 1 and the end marker at 2.
  if (!layout || index < 0 || index >= static_cast<long>(layout->items.size())) return PPGItem();
  return PPGItem(sim::MakeRef(layout->items[static_cast<size_t>(index)]));
}

// Several items may share a script name: a parameter's control and a button
// of the same name ("unload" on the Tovarin page). The host's choice is the
// button: a button has no parameter of its own, so its name is the only way
// to reach it, while a control can also be reached through its parameter.
// That is what lets a plug-in that asks for the name and sets a button
// attribute (siUIButtonDisable) reach the button. Among items of one kind,
// the first in layout order wins.
PPGItem PPGLayout::GetItem(const CString& scriptName) const {
  auto layout = Get<sim::LayoutObj>(*this);
  if (!layout) return PPGItem();
  std::wstring wanted = W(scriptName);
  std::shared_ptr<sim::PPGItemObj> first;
  for (const auto& item : layout->items) {
    if (item->name != wanted) continue;
    if (item->itemType == siItemButton) return PPGItem(sim::MakeRef(item));
    if (item->itemType == siItemParameter && !first) first = item;
  }
  return first ? PPGItem(sim::MakeRef(first)) : PPGItem();
}

}  // namespace XSI
