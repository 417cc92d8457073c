// The page driver: opens a property's page, changes its parameters and
// presses its buttons, sending the property type's PPGEvent callback the
// events the application would send.
#include "model/page.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "model/log.h"
#include "model/plugin_manager.h"
#include "model/properties.h"
#include "platform/text.h"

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

namespace {

// A number as the page's field reads typed text: all of it one decimal
// number (as strtod reads it), nothing before or after, finite. Nothing for
// text that would quietly store 0 or lose its end.
std::optional<double> ReadNumber(const std::wstring& text) {
  const std::string typed = ToUtf8(text);
  const char* begin = typed.c_str();
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || errno != 0 || !std::isfinite(number) ||
      std::isspace(static_cast<unsigned char>(typed.front())) != 0)
    return std::nullopt;
  return number;
}

bool Whole(double number) {
  return std::isfinite(number) && number == std::floor(number) && number >= INT32_MIN &&
         number <= INT32_MAX;
}

// The value a parameter of that type stores from what a user could give
// there: a check box a bool or the text "true" or "false"; a whole number a
// 32-bit integer, or a number or text that is one; a number a number or text
// that is one; a text any text, number or bool, as its text. Nothing when a
// user could not give it; other types take any value, converted.
std::optional<XSI::CValue> AsKind(const XSI::CValue& value, XSI::CValue::DataType type) {
  const XSI::CValue::DataType given = value.GetType();
  const bool text = given == XSI::CValue::siString;
  const bool number = given == XSI::CValue::siInt4 || given == XSI::CValue::siDouble;
  switch (type) {
    case XSI::CValue::siBool:
      if (given == XSI::CValue::siBool) return value;
      if (text && value.GetAsText() == L"true") return XSI::CValue(true);
      if (text && value.GetAsText() == L"false") return XSI::CValue(false);
      return std::nullopt;
    case XSI::CValue::siInt4: {
      if (given == XSI::CValue::siInt4) return value;
      const std::optional<double> read = text ? ReadNumber(value.GetAsText().GetWideString())
                                         : given == XSI::CValue::siDouble
                                             ? std::optional<double>(static_cast<double>(value))
                                             : std::nullopt;
      if (!read || !Whole(*read)) return std::nullopt;
      return XSI::CValue(static_cast<int>(*read));
    }
    case XSI::CValue::siDouble: {
      if (number && std::isfinite(static_cast<double>(value)))
        return XSI::CValue(static_cast<double>(value));
      const std::optional<double> read =
          text ? ReadNumber(value.GetAsText().GetWideString()) : std::nullopt;
      if (!read) return std::nullopt;
      return XSI::CValue(*read);
    }
    case XSI::CValue::siString:
      if (text || number || given == XSI::CValue::siBool) return XSI::CValue(value.GetAsText());
      return std::nullopt;
    default:
      return ConvertToType(value, type);
  }
}

// Why a value cannot go into a parameter of that type, in words for the
// user who gave it.
std::wstring NotOfKind(const std::wstring& quoted, const XSI::CValue& value,
                       XSI::CValue::DataType type) {
  const std::wstring typed = L"\"" + std::wstring(value.GetAsText().GetWideString()) + L"\"";
  switch (type) {
    case XSI::CValue::siBool:
      return quoted + L" is a check box; give true or false";
    case XSI::CValue::siInt4:
      return quoted + L" is a whole number (from " + std::to_wstring(INT32_MIN) + L" to " +
             std::to_wstring(INT32_MAX) + L"); " + typed + L" is not one, so it keeps its value";
    case XSI::CValue::siDouble:
      return quoted + L" is a number; " + typed + L" is not one, so it keeps its value";
    default: {
      const XSI::CValue::DataType given = value.GetType();
      const wchar_t* what = given == XSI::CValue::siRef     ? L"a reference"
                            : given == XSI::CValue::siArray ? L"an array"
                            : given == XSI::CValue::siPtr   ? L"a pointer"
                                                            : L"an empty value";
      return quoted + L" is a text; " + what + L" is not one, so it keeps its value";
    }
  }
}

}  // namespace

std::wstring NulRefusal(const std::wstring& scriptName, const XSI::CValue& value) {
  const XSI::CString text =
      value.GetType() == XSI::CValue::siString ? value.GetAsText() : XSI::CString();
  const std::wstring_view typed(text.GetWideString(), text.Length());
  if (scriptName.find(L'\0') == std::wstring::npos && typed.find(L'\0') == std::wstring::npos)
    return std::wstring();
  // One reason for both: the page session has always said it so.
  return L"the value holds a NUL character, and the host's text ends at one";
}

std::shared_ptr<PPGItemObj> Page::Control(const std::wstring& scriptName) const {
  std::shared_ptr<LayoutObj> layout = Layout();
  if (!layout) return nullptr;
  // A button may share the parameter's name: the parameter's own control counts.
  for (const auto& item : layout->items)
    if (item->itemType == XSI::siItemParameter && item->name == scriptName) return item;
  return nullptr;
}

XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value) {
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
  // Stored, the text would be cut at the NUL into another text.
  const std::wstring nul = NulRefusal(std::wstring(), value);
  if (!nul.empty()) {
    log_.Message(L"Cannot " + action + L": " + nul + L".", XSI::siErrorMsg);
    return XSI::CStatus::Fail;
  }
  return Change(param, value.GetAsText().GetWideString(), ConvertToType(value, param->valueType));
}

// What a user cannot give is refused before the page's own state is asked
// about, so every caller meets the same refusals in the same order: the
// terminal's session, the live page, the fuzzer and the benchmarks.
XSI::CStatus Page::Set(const std::wstring& scriptName, const XSI::CValue& value,
                       std::wstring& why) {
  why = NulRefusal(scriptName, value);
  if (!why.empty()) return XSI::CStatus::Fail;
  std::shared_ptr<PropertyObj> property = property_.lock();
  std::shared_ptr<ParameterObj> param = property ? property->Find(scriptName) : nullptr;
  if (property && !param) {
    why = L"the page has no parameter \"" + scriptName + L"\"";
    return XSI::CStatus::Fail;
  }
  XSI::CValue stored;
  if (param) {
    const std::wstring quoted = L"\"" + scriptName + L"\"";
    const std::shared_ptr<PPGItemObj> control = Control(scriptName);
    const std::optional<XSI::CValue> given = AsKind(value, param->valueType);
    if (param->grid) {
      why = quoted + L" is a grid; a run of its plug-in fills it";
    } else if (control && EqualNoCase(control->controlType, XSI::siControlStatic)) {
      // What a page shows as static text, a user reads and cannot type into.
      why = quoted + L" is a static text; a user cannot type into it";
    } else if (!given) {
      why = NotOfKind(quoted, value, param->valueType);
    } else if (control && EqualNoCase(control->controlType, XSI::siControlCombo)) {
      // A combo takes one of its entries' values, as its list offers them.
      const XSI::CString offered = given->GetAsText();
      bool among = false;
      std::wstring values;
      for (long i = 1; i < control->uiItems.GetCount(); i += 2) {
        const XSI::CString offer = control->uiItems[i].GetAsText();
        among = among || offer == offered;
        values += (values.empty() ? L"" : L", ") + std::wstring(offer.GetWideString());
      }
      if (!among)
        why = quoted + L" is a combo of " + (values.empty() ? L"no entries" : values) + L"; \"" +
              value.GetAsText().GetWideString() + L"\" is not among them, so it keeps its value";
    }
    if (!why.empty()) return XSI::CStatus::Fail;
    stored = *given;
  }
  // A closed page or an unloaded type: logged, as for any change.
  if (Refuses(L"set " + scriptName)) return XSI::CStatus::Fail;
  return Change(param, stored.GetAsText().GetWideString(), stored);
}

XSI::CStatus Page::Change(const std::shared_ptr<ParameterObj>& param, const std::wstring& shown,
                          const XSI::CValue& stored) {
  if (log_.Tracing()) log_.Trace(L"Page::Set(" + param->name + L", " + shown + L")");
  param->value = stored;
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
