// The script engines' Application object in the host's terms.
#include "scripting/bridge.h"

#include <cstdio>

#include "model/commands.h"
#include "model/log.h"
#include "model/pages.h"
#include "model/plugin_manager.h"
#include "model/scene.h"
#include "platform/text.h"
#include "scripting/engines.h"
#include "scripting/languages.h"

namespace sim::engines {

namespace {

XSI::CValueArray Strings(const std::vector<std::wstring>& items) {
  XSI::CValueArray out;
  for (const std::wstring& item : items) out.Add(XSI::CValue(item.c_str()));
  return out;
}

// Keeps the order and count of the list, so a position in the array is the same position in the
// host's list. CollectionIndex counts on that when a script indexes Plugins, Items, Properties or
// Parameters.
template <class T>
XSI::CValueArray Refs(const std::vector<std::shared_ptr<T>>& objects) {
  XSI::CValueArray out;
  for (const auto& object : objects) out.Add(MakeRef(object));
  return out;
}

// Turns a reference back into its object or throws, so callers need no null check. The returned
// shared_ptr holds the object for as long as the caller works with it.
std::shared_ptr<Object> Live(const XSI::CRef& ref) {
  std::shared_ptr<Object> object = Deref(ref);
  if (!object)
    throw ScriptError(
        "This object no longer exists in the host (its plug-in was unloaded, or the scene "
        "or the host was reset).");
  return object;
}

}  // namespace

std::string StatusText(XSI::CStatus status) {
  // Two characters of prefix, eight hex digits and the closing NUL take 11 of the 16. The cast to
  // unsigned prints a negative code by its bits: -2147024809 gives 0x80070057.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status.GetCode()));
  return buffer;
}

// ---- Application ----

void RequestExit(int status) { Parts().languages().RequestExit(status); }

void LogMessage(const std::wstring& text, int severity) { Parts().log().Message(text, severity); }

XSI::CValue RunCommand(const std::wstring& name, const XSI::CValueArray& args) {
  XSI::CValue out;
  const XSI::CStatus status = Parts().commands().Execute(name, args, out);
  // The status goes into the text and also into the exception, so a catcher can hand it on as a
  // number without parsing the message.
  if (!status.Succeeded())
    throw CommandFailure(ToUtf8(name) + " failed (" + StatusText(status) + ")", status);
  return out;
}

std::shared_ptr<CommandObj> CommandNamed(const std::wstring& name) {
  return Parts().commands().Find(name);
}

bool IsCommand(const std::wstring& name) {
  if (CommandNamed(name)) return true;
  for (const std::wstring& builtin : PageCommandNames())
    if (EqualNoCase(builtin, name)) return true;
  return false;
}

std::wstring UnknownCommandText(const std::wstring& name) {
  return Parts().commands().UnknownText(name);
}

// A name that is in both lists comes out twice; nothing here removes duplicates. The JScript
// bootstrap copes, since it only marks each name as present.
std::vector<std::wstring> CommandNames() {
  std::vector<std::wstring> out;
  for (const auto& command : Parts().commands().All()) out.push_back(command->scriptingName);
  for (const std::wstring& builtin : PageCommandNames()) out.push_back(builtin);
  return out;
}

// The first match wins, letter case ignored. With arguments "Source" and "Target", "target" gives
// 1 and "Tar" gives -1.
long ArgumentIndex(const CommandObj& command, const std::wstring& argument) {
  if (!command.arguments) return -1;  // none declared
  const auto& arguments = command.arguments->arguments;
  for (size_t i = 0; i < arguments.size(); ++i)
    if (EqualNoCase(arguments[i]->name, argument)) return static_cast<long>(i);
  return -1;
}

XSI::CRef LoadPlugin(const std::wstring& path) { return MakeRef(Parts().plugins().Load(path)); }

bool UnloadPlugin(const std::wstring& path) { return Parts().plugins().Unload(path).Succeeded(); }

// The array is built anew on each call and does not follow later changes: a plug-in unloaded
// afterwards stays in it as a reference that reads as gone.
XSI::CValueArray Plugins() { return Refs(Parts().plugins().Plugins()); }

XSI::CRef ActiveSceneRoot() { return MakeRef(Parts().scene().Root()); }

XSI::CRef AddProperty(const XSI::CRef& owner, const std::wstring& type, bool /*branch*/,
                      const std::wstring& name) {
  // Live comes before the cast so that a deleted owner is reported as gone; a cast of null would
  // end in the message about scene items instead.
  auto item = std::dynamic_pointer_cast<SceneItemObj>(Live(owner));
  if (!item) throw ScriptError("AddProperty needs a scene item to add the property to.");
  return MakeRef(Parts().scene().AddProperty(*item, type, name));
}

// ---- Objects ----

std::wstring ClassName(const XSI::CRef& ref) {
  // The JScript engine caches one prototype per class name and scene-item flag. Kinds that share
  // both share their getters, so a kind given its own list in FieldNames also needs its own name
  // here.
  switch (ref.GetClassID()) {
    case XSI::siPluginID:
      return L"Plugin";
    case XSI::siPluginItemID:
      return L"PluginItem";
    case XSI::siModelID:
      return L"Model";
    case XSI::siCustomPropertyID:
      return L"CustomProperty";
    case XSI::siParameterID:
      return L"Parameter";
    default:
      return L"SIObject";
  }
}

bool IsSceneItem(const XSI::CRef& ref) { return ref.IsA(XSI::siSceneItemID); }

// The tests run from top to bottom and the first kind that IsA accepts decides. The lists are
// static, so the returned reference stays valid after the call. A name added to a list also needs
// a branch in ReadField, or the read returns true with out untouched.
const std::vector<std::wstring>& FieldNames(const XSI::CRef& ref) {
  static const std::vector<std::wstring> plugin = {
      L"Name",  L"FullName", L"Type",     L"Filename", L"Author", L"Email",      L"URL",
      L"Major", L"Minor",    L"Language", L"Origin",   L"Help",   L"Categories", L"Items"};
  static const std::vector<std::wstring> item = {L"Name", L"FullName", L"Type", L"Categories",
                                                 L"Help"};
  static const std::vector<std::wstring> sceneItem = {L"Name", L"FullName", L"Type", L"Properties"};
  static const std::vector<std::wstring> property = {L"Name", L"FullName", L"Type", L"Parameters"};
  static const std::vector<std::wstring> parameter = {L"Name", L"FullName", L"Type", L"Value"};
  static const std::vector<std::wstring> other = {L"Name", L"FullName", L"Type"};
  if (ref.IsA(XSI::siPluginID)) return plugin;
  if (ref.IsA(XSI::siPluginItemID)) return item;
  if (ref.IsA(XSI::siSceneItemID)) return sceneItem;
  if (ref.IsA(XSI::siCustomPropertyID)) return property;
  if (ref.IsA(XSI::siParameterID)) return parameter;
  return other;
}

bool ReadField(const XSI::CRef& ref, const std::wstring& field, XSI::CValue& out) {
  const std::vector<std::wstring>& names = FieldNames(ref);
  bool known = false;
  for (const std::wstring& name : names) known = known || name == field;
  // A deleted object has no kind left to know its fields by: whatever is
  // read of it, the answer is that it is gone.
  std::shared_ptr<Object> object = Live(ref);
  // This gate, not the chain below, decides what a kind offers. Help could be read from any
  // Object, but a Model does not list it, so the answer is false and out keeps its value.
  if (!known) return false;

  if (field == L"Name") {
    out = XSI::CValue(object->name.c_str());
  } else if (field == L"FullName") {
    out = XSI::CValue(object->FullName().c_str());
  } else if (field == L"Type") {
    out = XSI::CValue(std::wstring(object->Type()).c_str());
  } else if (field == L"Help") {
    out = XSI::CValue(std::wstring(object->Help()).c_str());
  } else if (field == L"Categories") {
    out = Strings(object->Categories());
  } else if (field == L"Origin") {
    out = XSI::CValue(static_cast<int>(object->Origin()));
  } else if (auto plugin = std::dynamic_pointer_cast<PluginObj>(object)) {
    if (field == L"Filename")
      out = XSI::CValue(plugin->file.Path().c_str());
    else if (field == L"Author")
      out = XSI::CValue(plugin->author.c_str());
    else if (field == L"Email")
      out = XSI::CValue(plugin->email.c_str());
    else if (field == L"URL")
      out = XSI::CValue(plugin->url.c_str());
    else if (field == L"Major")
      out = XSI::CValue(plugin->major);
    else if (field == L"Minor")
      out = XSI::CValue(plugin->minor);
    else if (field == L"Language")
      out = XSI::CValue(plugin->language.c_str());
    else if (field == L"Items")
      out = Refs(plugin->items);
  } else if (auto sceneItem = std::dynamic_pointer_cast<SceneItemObj>(object)) {
    if (field == L"Properties") out = Refs(sceneItem->properties);
  } else if (auto prop = std::dynamic_pointer_cast<PropertyObj>(object)) {
    if (field == L"Parameters") out = Refs(prop->parameters);
  } else if (std::dynamic_pointer_cast<ParameterObj>(object)) {
    if (field == L"Value") out = XSI::Parameter(ref).GetValue();
  }
  return true;
}

bool IsWritableField(const XSI::CRef& ref, const std::wstring& field) {
  return ref.IsA(XSI::siParameterID) && field == L"Value";
}

bool WriteField(const XSI::CRef& ref, const std::wstring& field, const XSI::CValue& value) {
  // Checked before the field, so writing to a deleted object throws whatever the field, while
  // writing Name on a live one returns false. The object also supplies the name for the error
  // below.
  std::shared_ptr<Object> object = Live(ref);
  if (!IsWritableField(ref, field)) return false;
  const XSI::CStatus status = XSI::Parameter(ref).PutValue(value);
  if (!status.Succeeded())
    throw ScriptError("The value of " + ToUtf8(object->FullName()) + " cannot be set (" +
                      StatusText(status) + ").");
  return true;
}

// ---- Collections ----

bool IsCollectionField(const XSI::CRef& ref, const std::wstring& field) {
  // Categories is an array too but is left out: its elements are strings, and CollectionIndex
  // looks up names on objects. It reaches JScript as a plain array.
  if (ref.IsA(XSI::siPluginID)) return field == L"Items";
  if (ref.IsA(XSI::siSceneItemID)) return field == L"Properties";
  if (ref.IsA(XSI::siCustomPropertyID)) return field == L"Parameters";
  return false;
}

long CollectionIndex(const XSI::CValueArray& items, const XSI::CValue& key) {
  const long count = items.GetCount();
  switch (key.GetType()) {
    case XSI::CValue::siInt4: {
      // Positions start at 0 and do not count back from the end: with three items, 2 gives 2,
      // while 3 and -1 both give -1.
      const long at = static_cast<int>(key);
      return at >= 0 && at < count ? at : -1;
    }
    case XSI::CValue::siString: {
      const std::wstring name = key.GetAsText().GetWideString();
      for (long i = 0; i < count; ++i) {
        // Uses Deref rather than Live, so an element that is gone is passed over instead of
        // failing the whole lookup. Letter case counts here, unlike in command names, and the
        // first of two equal names wins.
        std::shared_ptr<Object> object = Deref(static_cast<XSI::CRef>(items[i]));
        if (object && object->name == name) return i;
      }
      return -1;
    }
    default:
      // Booleans and fractions land here. From JScript, 2.0 arrives as the integer 2 and works as
      // a position, but 1.5 arrives as a double and throws.
      throw ScriptError("A collection's element is found by its name or its position.");
  }
}

}  // namespace sim::engines
