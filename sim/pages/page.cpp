// The page driver: opens a property's page, changes its parameters and
// presses its buttons, sending the property type's PPGEvent callback the
// events the application would send.
#include "pages/page.h"

#include "model/host.h"
#include "model/internal.h"

namespace sim {

namespace {

// The plug-in item of the page's property type, or null (logged) when the
// property is gone or no loaded plug-in registers its type.
std::shared_ptr<PluginItemObj> TypeItem(const std::shared_ptr<PropertyObj>& property,
                                        const std::wstring& action) {
  Host& host = Host::Get();
  if (!property) {
    host.Log(L"Cannot " + action + L": the page's property no longer exists.", XSI::siErrorMsg);
    return nullptr;
  }
  // The type is looked up by name on each call and not kept, so a plug-in unloaded while the page
  // is open is noticed at the next action.
  std::shared_ptr<PluginItemObj> item = host.FindPropertyType(property->typeName);
  if (!item)
    host.Log(L"Cannot " + action + L" on the page of " + property->FullName() +
                 L": its property type " + property->typeName + L" is not loaded.",
             XSI::siErrorMsg);
  return item;
}

// True means the action must stop and the reason is already logged. The property is tested first,
// through TypeItem, so the message about a closed page can use it, and callers may use it without
// a test of their own once this returns false.
bool Refuses(const std::shared_ptr<PropertyObj>& property, bool open, const std::wstring& action) {
  if (!TypeItem(property, action)) return true;
  if (!open) {
    Host::Get().Log(
        L"Cannot " + action + L": the page of " + property->FullName() + L" is not open.",
        XSI::siErrorMsg);
    return true;
  }
  return false;
}

// The silent counterpart of TypeItem, for queries: a missing property, type or layout gives null
// and logs nothing.
std::shared_ptr<LayoutObj> LayoutOf(const std::shared_ptr<PropertyObj>& property) {
  if (!property) return nullptr;
  std::shared_ptr<PluginItemObj> item = Host::Get().FindPropertyType(property->typeName);
  return item ? item->layout : nullptr;
}

}  // namespace

// The page does not keep its property alive. Methods lock property_ when they need it and must
// allow for null.
Page::Page(std::shared_ptr<PropertyObj> property) : property_(property) {
  static unsigned long made = 0;
  id_ = ++made;
}

// Destroying an open page sends no siOnClosed; a caller that wants the event calls Close first.
Page::~Page() = default;

// DefineLayout runs before siOnInit, so the init handler finds the layout built. The status of
// either callback is dropped: true means the type was found, not that the plug-in succeeded.
// Opening an open page runs both again.
bool Page::Open() {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<PluginItemObj> item = TypeItem(property, L"open the page");
  if (!item) return false;
  SIM_TRACE(L"Page::Open(" + property->FullName() + L")");
  if (!item->layout) {
    item->layout = std::make_shared<LayoutObj>();
    item->layout->name = item->name;
    item->layout->parent = item;
  }
  // The layout is the type's and is handed over as it stands: a plug-in that
  // does not clear it first builds onto the last one.
  auto context = std::make_shared<ContextObj>();
  context->source = item->layout;
  Host::Get().CallItem(*item, L"DefineLayout", context);
  open_ = true;
  Send(XSI::siOnInit, property, std::wstring());
  return true;
}

void Page::Close() {
  if (!open_) return;
  // Cleared before the event goes out, so a second Close, even one made from the handler, does
  // nothing.
  open_ = false;
  // The type is checked here as well because Send would log an error for one that is not loaded,
  // and closing is meant to stay quiet then.
  std::shared_ptr<PropertyObj> property = property_.lock();
  // No event when there is no one left to receive it.
  if (property && Host::Get().FindPropertyType(property->typeName))
    Send(XSI::siOnClosed, property, std::wstring());
}

// The value is stored before the event, so the handler reads the new one, and it stays stored if
// the callback fails. Fail can therefore mean a refusal with nothing changed or the callback's own
// status. The event is sent even when the value is the same as before.
XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  const std::wstring action = L"set " + scriptName;
  if (Refuses(property, open_, action)) return XSI::CStatus::Fail;
  std::shared_ptr<ParameterObj> param = property->Find(scriptName);
  if (!param) {
    Host::Get().Log(
        L"Cannot " + action + L": " + property->FullName() + L" has no parameter of that name.",
        XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  if (param->grid) {
    Host::Get().Log(L"Cannot " + action + L": it is a grid, which its plug-in fills.",
                    XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  SIM_TRACE(L"Page::Set(" + scriptName + L", " + value.GetAsText().GetWideString() + L")");
  param->value = ConvertToType(value, param->valueType);
  return Send(XSI::siParameterChange, param, std::wstring());
}

// The name is passed on without a look at the layout; HasButton and ButtonEnabled answer for that.
XSI::CStatus Page::Press(const std::wstring& button) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  if (Refuses(property, open_, L"press " + button)) return XSI::CStatus::Fail;
  return Send(XSI::siButtonClicked, property, button);
}

// The source is always the property and the button name is empty, also when the number is that of
// siButtonClicked.
XSI::CStatus Page::SendEvent(int eventId) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  const std::wstring action = L"send event " + std::to_wstring(eventId);
  if (Refuses(property, open_, action)) return XSI::CStatus::Fail;
  return Send(static_cast<XSI::siPPGEventID>(eventId), property, std::wstring());
}

// Does not test open_, since Close sends its event after clearing it; the public methods test it
// themselves. The source must not be null.
XSI::CStatus Page::Send(XSI::siPPGEventID id, const std::shared_ptr<Object>& source,
                        const std::wstring& button) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<PluginItemObj> item = TypeItem(property, L"send an event");
  if (!item) return XSI::CStatus::Fail;
  SIM_TRACE(L"Page::Event(" + std::to_wstring(static_cast<int>(id)) + L", " + source->name +
            (id == XSI::siButtonClicked ? L", " + button : std::wstring()) + L")");
  // The context's item is the property type's: every instance of the type
  // sees the same user data, as in the application.
  auto context = std::make_shared<ContextObj>(XSI::siPPGEventContextID);
  context->eventId = id;
  context->source = source;
  context->item = item;
  if (id == XSI::siButtonClicked)
    SetAttribute(context->attributes, L"Button", XSI::CValue(button.c_str()));
  XSI::CStatus status = Host::Get().CallItem(*item, L"PPGEvent", context);
  // Read from the same context after the callback returns, whatever its status. A missing or false
  // Refresh leaves the count alone.
  const XSI::CValue* refresh = FindAttribute(context->attributes, L"Refresh");
  if (refresh && static_cast<bool>(*refresh)) ++redraws_;
  return status;
}

bool Page::Shown(const std::wstring& scriptName) const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  // Any other flags are ignored: with the flag at 8, capabilities of 9 hide the parameter and 1
  // shows it.
  return param && (param->capabilities & XSI::siNotInspectable) == 0;
}

// The first button of that name decides, and one without the attribute is enabled. False also
// covers a button that does not exist.
bool Page::ButtonEnabled(const std::wstring& name) const {
  std::shared_ptr<LayoutObj> layout = LayoutOf(property_.lock());
  if (!layout) return false;
  for (const auto& item : layout->items) {
    if (item->itemType != XSI::siItemButton || item->name != name) continue;
    const XSI::CValue* disabled = FindAttribute(item->attributes, XSI::siUIButtonDisable);
    return !(disabled && static_cast<bool>(*disabled));
  }
  return false;
}

bool Page::HasButton(const std::wstring& name) const {
  std::shared_ptr<LayoutObj> layout = LayoutOf(property_.lock());
  if (!layout) return false;
  for (const auto& item : layout->items)
    if (item->itemType == XSI::siItemButton && item->name == name) return true;
  return false;
}

XSI::CValue Page::Value(const std::wstring& scriptName) const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  if (!param) return XSI::CValue();
  // A grid comes back as a reference to its object, since its contents are not in param->value.
  return param->grid ? XSI::CValue(MakeRef(param->grid)) : param->value;
}

// Empty for a missing parameter, one that is no grid, and a grid without rows alike.
std::vector<std::vector<std::wstring>> Page::Grid(const std::wstring& scriptName) const {
  std::vector<std::vector<std::wstring>> out;
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  if (!param || !param->grid) return out;
  const GridDataObj& grid = *param->grid;
  // Cells are stored row by row: with 3 columns, row 1, column 2 is cell 1 * 3 + 2 = 5.
  for (long row = 0; row < grid.rows; ++row) {
    std::vector<std::wstring> cells;
    for (long column = 0; column < grid.columns; ++column)
      cells.push_back(
          grid.cells[static_cast<size_t>(row * grid.columns + column)].GetAsText().GetWideString());
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace sim
