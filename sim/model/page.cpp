// The page driver: opens a property's page, changes its parameters and
// presses its buttons, sending the property type's PPGEvent callback the
// events the application would send.
#include "model/page.h"

#include "model/log.h"
#include "model/plugin_manager.h"
#include "model/properties.h"

namespace sim {

// Turns operations on one property page into calls of its property type's plug-in callbacks. Open
// runs DefineLayout and then sends an event; Set, Press and SendEvent pass Refuses first and then
// go through Send, which builds the context, calls PPGEvent and counts a requested redraw. The
// property is held weakly, so it can vanish between calls and is locked anew for each use. The
// queries log nothing and answer with false or something empty when the property is gone.
Page::Page(std::shared_ptr<PropertyObj> property, Log& log, PluginManager& plugins)
    : log_(log), plugins_(plugins), property_(property) {
  static unsigned long made = 0;
  id_ = ++made;
}

// The type is looked up by name at each call and not cached, so the page follows whichever plug-in
// registers it now. The action is spliced in after "Cannot", so it has to start with a verb.
std::shared_ptr<PluginItemObj> Page::TypeItem(const std::wstring& action) const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  if (!property) {
    log_.Message(L"Cannot " + action + L": the page's property no longer exists.", XSI::siErrorMsg);
    return nullptr;
  }
  std::shared_ptr<PluginItemObj> item = plugins_.FindPropertyType(property->typeName);
  if (!item)
    log_.Message(L"Cannot " + action + L" on the page of " + property->FullName() +
                     L": its property type " + property->typeName + L" is not loaded.",
                 XSI::siErrorMsg);
  return item;
}

// The property and its type are tested before the open flag, so a page whose property is gone
// reports that, not that it is closed. The message's dereference of the locked property relies on
// TypeItem having found it.
bool Page::Refuses(const std::wstring& action) const {
  if (!TypeItem(action)) return true;
  if (!open_) {
    log_.Message(
        L"Cannot " + action + L": the page of " + property_.lock()->FullName() + L" is not open.",
        XSI::siErrorMsg);
    return true;
  }
  return false;
}

// Unlike TypeItem this logs nothing: the button queries take a null layout as having no buttons.
std::shared_ptr<LayoutObj> Page::Layout() const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  if (!property) return nullptr;
  std::shared_ptr<PluginItemObj> item = plugins_.FindPropertyType(property->typeName);
  return item ? item->layout : nullptr;
}

Page::~Page() = default;

namespace {
// Counts a call into the plug-in for as long as it runs.
struct Calling {
  // A count, not a flag, because calls can nest: an event sent from inside a callback raises it to
  // 2, and its return leaves 1, so Busy() stays true until the outer call ends.
  explicit Calling(int& count) : count_(count) { ++count_; }
  ~Calling() { --count_; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;
  int& count_;
};
}  // namespace

bool Page::Open() {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<PluginItemObj> item = TypeItem(L"open the page");
  if (!item) return false;
  if (log_.Tracing()) log_.Trace(L"Page::Open(" + property->FullName() + L")");
  // The layout is the type's and is handed over as it stands: a plug-in that
  // does not clear it first builds onto the last one.
  auto context = std::make_shared<ContextObj>();
  context->source = item->layout;
  {
    const Calling calling(calls_);
    // The status is ignored: a DefineLayout that fails or is not exported still lets the page
    // open.
    plugins_.CallItem(*item, L"DefineLayout", context);
  }
  // Set before the event, so that code run by siOnInit can already use Set or Press, which Refuses
  // would otherwise turn away. Opening an open page repeats both calls with no siOnClosed between
  // them.
  open_ = true;
  Send(XSI::siOnInit, property, std::wstring());
  return true;
}

void Page::Close() {
  if (!open_) return;
  // Cleared before the event, so closing again from inside the callback returns at once. Send does
  // not look at open_, so the closing event still goes out.
  open_ = false;
  std::shared_ptr<PropertyObj> property = property_.lock();
  // No event when there is no one left to receive it.
  if (property && plugins_.FindPropertyType(property->typeName))
    Send(XSI::siOnClosed, property, std::wstring());
}

XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value) {
  // Locked before Refuses and held to the end: once Refuses lets the action through, the pointer
  // is not null and the property outlives the callback.
  std::shared_ptr<PropertyObj> property = property_.lock();
  const std::wstring action = L"set " + scriptName;
  if (Refuses(action)) return XSI::CStatus::Fail;
  std::shared_ptr<ParameterObj> param = property->Find(scriptName);
  if (!param) {
    log_.Message(
        L"Cannot " + action + L": " + property->FullName() + L" has no parameter of that name.",
        XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  if (param->grid) {
    log_.Message(L"Cannot " + action + L": it is a grid, which its plug-in fills.",
                 XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  if (log_.Tracing())
    log_.Trace(L"Page::Set(" + scriptName + L", " + value.GetAsText().GetWideString() + L")");
  // Stored before the event, so the callback finds the new value in the parameter's own type. It
  // is not put back when the callback fails, and an unchanged value still sends the event.
  param->value = ConvertToType(value, param->valueType);
  return Send(XSI::siParameterChange, param, std::wstring());
}

// The layout is not consulted: a button it lacks, or one that is disabled, is sent all the same.
// HasButton and ButtonEnabled answer those questions.
XSI::CStatus Page::Press(const std::wstring& button) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  if (Refuses(L"press " + button)) return XSI::CStatus::Fail;
  return Send(XSI::siButtonClicked, property, button);
}

// The id is cast without a range check, and the source is the property whatever the id, so a
// siParameterChange sent this way names no parameter.
XSI::CStatus Page::SendEvent(int eventId) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  const std::wstring action = L"send event " + std::to_wstring(eventId);
  if (Refuses(action)) return XSI::CStatus::Fail;
  return Send(static_cast<XSI::siPPGEventID>(eventId), property, std::wstring());
}

XSI::CStatus Page::Send(XSI::siPPGEventID id, const std::shared_ptr<Object>& source,
                        const std::wstring& button) {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<PluginItemObj> item = TypeItem(L"send an event");
  if (!item) return XSI::CStatus::Fail;
  if (log_.Tracing())
    log_.Trace(L"Page::Event(" + std::to_wstring(static_cast<int>(id)) + L", " + source->name +
               (id == XSI::siButtonClicked ? L", " + button : std::wstring()) + L")");
  // The context's item is the property type's: every instance of the type
  // sees the same user data, as in the application.
  auto context = std::make_shared<ContextObj>(XSI::siPPGEventContextID);
  context->eventId = id;
  context->source = source;
  context->item = item;
  if (id == XSI::siButtonClicked)
    SetAttribute(context->attributes, L"Button", XSI::CValue(button.c_str()));
  const Calling calling(calls_);
  XSI::CStatus status = plugins_.CallItem(*item, L"PPGEvent", context);
  // Read after the call, since the callback sets it on this context. It counts even when the
  // callback returns a failure.
  const XSI::CValue* refresh = FindAttribute(context->attributes, L"Refresh");
  if (refresh && static_cast<bool>(*refresh)) ++redraws_;
  return status;
}

bool Page::Shown(const std::wstring& scriptName) const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  return param && (param->capabilities & XSI::siNotInspectable) == 0;
}

bool Page::ButtonEnabled(const std::wstring& name) const {
  std::shared_ptr<LayoutObj> layout = Layout();
  if (!layout) return false;
  for (const auto& item : layout->items) {
    if (item->itemType != XSI::siItemButton || item->name != name) continue;
    // The first button of that name decides, and one without the attribute is enabled.
    const XSI::CValue* disabled = FindAttribute(item->attributes, XSI::siUIButtonDisable);
    return !(disabled && static_cast<bool>(*disabled));
  }
  return false;
}

bool Page::HasButton(const std::wstring& name) const {
  std::shared_ptr<LayoutObj> layout = Layout();
  if (!layout) return false;
  for (const auto& item : layout->items)
    if (item->itemType == XSI::siItemButton && item->name == name) return true;
  return false;
}

XSI::CValue Page::Value(const std::wstring& scriptName) const {
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  if (!param) return XSI::CValue();
  // A grid parameter answers with a reference to its grid object; GridValues gives copies of the
  // cells.
  return param->grid ? XSI::CValue(MakeRef(param->grid)) : param->value;
}

std::vector<std::vector<std::wstring>> Page::Grid(const std::wstring& scriptName) const {
  std::vector<std::vector<std::wstring>> out;
  for (const std::vector<XSI::CValue>& values : GridValues(scriptName)) {
    std::vector<std::wstring> cells;
    for (const XSI::CValue& value : values) cells.push_back(value.GetAsText().GetWideString());
    out.push_back(std::move(cells));
  }
  return out;
}

std::vector<std::vector<XSI::CValue>> Page::GridValues(const std::wstring& scriptName) const {
  std::vector<std::vector<XSI::CValue>> out;
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  if (!param || !param->grid) return out;
  const GridDataObj& grid = *param->grid;
  for (long row = 0; row < grid.rows; ++row) {
    std::vector<XSI::CValue> cells;
    // Cells lie row by row: with 3 columns, row 1 and column 2 give 1 * 3 + 2 = 5.
    for (long column = 0; column < grid.columns; ++column)
      cells.push_back(grid.cells[static_cast<size_t>(row * grid.columns + column)]);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace sim
