// The simulated host's objects: what a CRef points at.
//
// Every host object is held by a shared_ptr owned by the host (the plug-in
// manager, the scene, a property...). References (CRef) hold a weak_ptr, so
// a reference to a deleted object turns invalid instead of dangling.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "xsi.h"

namespace sim {

class Library;
struct LayoutObj;
struct PluginObj;
class PrivateCopy;
struct PropertyObj;

// A categories text's parts, split on "," and ";", blanks trimmed, empty
// ones dropped: visit(part) for each, in order, no text made.
template <class Visit>
void VisitCategories(std::wstring_view text, Visit&& visit) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  size_t at = 0;
  while (at <= text.size()) {
    size_t stop = at;
    while (stop < text.size() && text[stop] != L',' && text[stop] != L';') ++stop;
    size_t first = at, last = stop;
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    if (first < last) visit(text.substr(first, last - first));
    at = stop + 1;
  }
}

// The same parts as strings.
std::vector<std::wstring> SplitCategories(std::wstring_view text);

// True when an object of kind `actual` is accepted by a wrapper of kind `wanted`.
bool IsKindOf(XSI::siClassID actual, XSI::siClassID wanted);

struct Object : std::enable_shared_from_this<Object> {
  explicit Object(XSI::siClassID k) : kind(k) {}
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Views of the object's own words, good while it lives: the seam makes
  // its strings from them without a copy between.
  virtual std::wstring_view Type() const { return {}; }
  virtual std::wstring FullName() const;
  virtual std::wstring_view Help() const { return {}; }
  virtual std::wstring_view CategoriesText() const { return {}; }  // as registered
  std::vector<std::wstring> Categories() const { return SplitCategories(CategoriesText()); }
  virtual XSI::siInstallationPath Origin() const { return XSI::siUnknownPath; }

  XSI::siClassID kind;
  std::wstring name;
  std::weak_ptr<Object> parent;
};

// A reference to an object, and the object behind a reference (null once
// it is gone); the seam's reference type defines them (seam/values.cpp).
XSI::CRef MakeRef(const std::shared_ptr<Object>& object);
std::shared_ptr<Object> Deref(const XSI::CRef& ref);

// An object as T, or null when it is none. The usual object is of the very
// type asked for, which needs no walk of the class hierarchy.
template <class T>
std::shared_ptr<T> Cast(std::shared_ptr<Object> object) {
  if (!object) return nullptr;
  const Object& target = *object;
  if (typeid(target) == typeid(T)) return std::static_pointer_cast<T>(std::move(object));
  return std::dynamic_pointer_cast<T>(std::move(object));
}

// The object behind a reference as T, or null when the reference is invalid
// or of another kind.
template <class T>
std::shared_ptr<T> As(const XSI::CRef& ref, XSI::siClassID wanted) {
  std::shared_ptr<Object> object = Deref(ref);
  if (!object || !IsKindOf(object->kind, wanted)) return nullptr;
  return Cast<T>(std::move(object));
}

// Attributes in the order they were first set (pages show them in order).
using AttributeList = std::vector<std::pair<std::wstring, XSI::CValue>>;
const XSI::CValue* FindAttribute(const AttributeList& list, std::wstring_view name);
void SetAttribute(AttributeList& list, std::wstring_view name, const XSI::CValue& value);
void SetAttribute(AttributeList& list, std::wstring_view name, XSI::CValue&& value);

// ---- Commands ----------------------------------------------------------

struct ArgumentObj : Object {
  ArgumentObj() : Object(XSI::siArgumentID) {}
  XSI::CValue defaultValue;
};

struct ArgumentArrayObj : Object {
  ArgumentArrayObj() : Object(XSI::siArgumentArrayID) {}
  std::vector<std::shared_ptr<ArgumentObj>> arguments;
};

struct PluginItemObj;

// The callbacks the host calls an item's library for, as it spells them
// ("<item>_Execute").
inline constexpr std::wstring_view kItemCallbacks[] = {L"Init",   L"Execute",      L"Term",
                                                       L"Define", L"DefineLayout", L"PPGEvent"};
inline constexpr size_t kItemCallbackCount = std::size(kItemCallbacks);

struct CommandObj : Object {
  CommandObj() : Object(XSI::siCommandID) {}
  std::wstring_view Type() const override { return L"Command"; }
  std::wstring scriptingName;
  bool returnsValue = false;
  bool initialized = false;  // _Init has run
  // Made when first asked for (Command::GetArguments): most commands of a
  // large plug-in declare none, and null reads as no arguments.
  std::shared_ptr<ArgumentArrayObj> arguments;
  size_t ArgumentCount() const { return arguments ? arguments->arguments.size() : 0; }
  std::weak_ptr<PluginItemObj> item;  // empty for the host's own commands
};

// ---- Plug-ins ----------------------------------------------------------

struct PluginItemObj : Object {
  PluginItemObj() : Object(XSI::siPluginItemID) {}
  std::wstring_view Type() const override { return itemType; }
  std::wstring_view Help() const override { return help; }
  std::wstring_view CategoriesText() const override { return categories; }

  std::wstring_view itemType;  // "Command" or "Property": the registrar's own words
  std::wstring help;
  std::wstring categories;  // as registered: split when asked for, which is rarer
  std::weak_ptr<PluginObj> plugin;
  XSI::CValue userData;                 // shared by every callback of the item
  std::shared_ptr<CommandObj> command;  // command items
  std::shared_ptr<LayoutObj> layout;    // property items: the page layout
  // The addresses of the callbacks the host calls, in the order of
  // kItemCallbacks: read from the library's exports once it has registered
  // (null where it exports none), else filled in as they are found. They
  // live as long as the item, which goes before its library.
  mutable std::array<void*, kItemCallbackCount> callbacks{};
  bool callbacksRead = false;  // every null above is an export the library lacks
};

struct PluginObj : Object {
  PluginObj();  // out of line: Library is complete only there
  ~PluginObj() override;
  std::wstring_view Type() const override { return L"Plugin"; }
  std::wstring_view Help() const override { return help; }
  std::wstring_view CategoriesText() const override { return categories; }
  XSI::siInstallationPath Origin() const override { return origin; }

  CanonicalFile file;  // the plug-in manager's key
  // Its place in the order plug-ins were loaded, for the earlier of two.
  std::uint64_t loadOrder = 0;
  std::wstring author, email, url, help;
  std::wstring language = L"CPP";
  std::wstring categories;  // as registered, as an item's
  long major = 0, minor = 0;
  XSI::siInstallationPath origin = XSI::siCustomPath;
  std::vector<std::shared_ptr<PluginItemObj>> items;
  // The private copy the library was loaded from, if any: declared before
  // the library, so that it goes after it.
  std::unique_ptr<PrivateCopy> copy;
  std::unique_ptr<Library> library;
  // Callbacks as the host spells them ("MyCmd_Execute") whose library
  // exports them only in another letter case ("Mycmd_Execute"), as its load
  // warned: the name meant, the name exported.
  std::map<std::wstring, std::wstring> miscased;
  // XSIUnloadPlugin's address, read with the items' callbacks from the
  // library's exports at load (null where it exports none); else looked up
  // at the unload.
  void* exitPoint = nullptr;
  bool exitPointRead = false;
  int running = 0;  // callbacks of this plug-in on the stack
};

struct RegistrarObj : Object {
  RegistrarObj() : Object(XSI::siPluginRegistrarID) {}
  std::shared_ptr<PluginObj> plugin;  // the plug-in being registered
  // The load's registrar answers GetOriginPath with its plug-in file's
  // folder, made when asked; an unload's has none.
  bool hasOrigin = false;
  bool open = false;  // true only while XSILoadPlugin runs
};

// ---- Callback contexts -------------------------------------------------

struct ContextObj : Object {
  explicit ContextObj(XSI::siClassID k = XSI::siContextID) : Object(k) {}
  std::shared_ptr<Object> source;  // kept alive for the callback
  AttributeList attributes;
  std::weak_ptr<PluginItemObj> item;  // whose user data the callback sees
  XSI::siPPGEventID eventId = XSI::siOnInit;
};

// ---- The application ---------------------------------------------------

struct ApplicationObj : Object {
  ApplicationObj() : Object(XSI::siApplicationID) { name = L"Application"; }
  std::wstring_view Type() const override { return L"Application"; }
  std::wstring FullName() const override { return name; }
};

struct PreferencesObj : Object {
  PreferencesObj() : Object(XSI::siPreferencesID) { name = L"Preferences"; }
};

// ---- Scene, properties, parameters, grids ------------------------------

struct GridDataObj : Object {
  GridDataObj() : Object(XSI::siGridDataID) {}
  std::wstring_view Type() const override { return L"GridData"; }
  long columns = 0, rows = 0;
  std::vector<std::wstring> columnLabels, rowLabels;
  std::vector<XSI::CValue> cells;  // row after row
  int editDepth = 0;
  // Why the last change of shape was refused; empty once one succeeds.
  std::wstring refused;
  void Resize(long newColumns, long newRows);
};

struct ParameterObj : Object {
  ParameterObj() : Object(XSI::siParameterID) {}
  std::wstring_view Type() const override { return L"Parameter"; }
  XSI::CValue::DataType valueType = XSI::CValue::siEmpty;
  long capabilities = 0;
  std::wstring label, description;
  XSI::CValue value, defaultValue;
  std::shared_ptr<GridDataObj> grid;  // grid parameters
};

struct SceneItemObj : Object {
  explicit SceneItemObj(XSI::siClassID k) : Object(k) {}
  std::vector<std::shared_ptr<PropertyObj>> properties;
};

struct ModelObj : SceneItemObj {
  ModelObj() : SceneItemObj(XSI::siModelID) { name = L"Scene_Root"; }
  std::wstring_view Type() const override { return L"#model"; }
};

struct PropertyObj : Object {
  PropertyObj() : Object(XSI::siCustomPropertyID) {}
  std::wstring_view Type() const override { return typeName; }
  std::wstring typeName;  // the registered property name
  // In the order added; Add keeps the index by script name with them, and a
  // parameter renamed (SIObject::PutName) is indexed again by Reindex.
  std::vector<std::shared_ptr<ParameterObj>> parameters;
  // The first parameter of that script name.
  std::shared_ptr<ParameterObj> Find(const std::wstring& scriptName) const;
  void Add(std::shared_ptr<ParameterObj> parameter);
  void Reindex();

 private:
  // Script name -> place in parameters: a page of many parameters is
  // defined and drawn with a look-up per parameter, not a scan. The keys
  // view the parameters' own names (Reindex after a rename).
  std::unordered_map<std::wstring_view, size_t> byName_;
};

// ---- Page layouts ------------------------------------------------------

struct PPGItemObj : Object {
  PPGItemObj() : Object(XSI::siPPGItemID) {}
  XSI::siPPGItemType itemType = XSI::siItemParameter;
  std::wstring label, controlType;
  AttributeList attributes;
  XSI::CValueArray uiItems;
  bool border = true;  // a group's frame, as AddGroup asked
};

struct LayoutObj : Object {
  LayoutObj() : Object(XSI::siPPGLayoutID) {}
  // Groups and rows nest this deep at most in a drawing: deeper ones are
  // drawn flat inside the deepest, so a layout cannot hang a drawing or run
  // the stack out.
  static constexpr int kMaxNesting = 32;
  std::vector<std::shared_ptr<PPGItemObj>> items;
  int depth = 0;            // groups and rows open as items are added
  bool warnedDeep = false;  // the host said once that it nests too deep
};

}  // namespace sim
