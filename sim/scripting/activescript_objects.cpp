// The Application, host objects, collections and their enumerators as COM
// objects for the Active Scripting engines.
#include "scripting/activescript_objects.h"

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/log.h"
#include "model/page.h"
#include "model/pages.h"
#include "model/plugin_manager.h"
#include "model/scene.h"
#include "model/settings.h"
#include "pages/render_text.h"
#include "platform/text.h"
#include "scripting/bridge.h"
#include "scripting/engines.h"
#include "scripting/interrupt.h"
#include "scripting/variant.h"

namespace sim::engines::activescript {

namespace {

long g_live = 0;

// Asks one of these objects for itself; no other object answers it.
const IID kHostObjectIid = {
    0x5b1f0c2e, 0x7a4d, 0x4c61, {0x9e, 0x2b, 0x1d, 0x73, 0x40, 0xa8, 0x56, 0xc1}};

// A failure with the code a script reads as the error's number (JScript's
// e.number, VBScript's Err.Number).
class CallFailure : public ScriptError {
 public:
  CallFailure(const std::string& message, HRESULT code) : ScriptError(message), code_(code) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// A COM object's reference count, and its place among the objects alive.
class Counted : public LiveObject {
 protected:
  ULONG Add() { return ++refs_; }
  ULONG Drop() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG refs_ = 1;
};

using Args = std::vector<const VARIANT*>;

// The argument at a position, null when the script did not give it.
const VARIANT* Arg(const Args& args, size_t index) {
  if (index >= args.size() || IsMissing(args[index])) return nullptr;
  return args[index];
}

void PutObject(IDispatch* object, VARIANT* out) {
  out->vt = VT_DISPATCH;
  out->pdispVal = object;
}

// IDispatch over a table of names: GetIDsOfNames asks Find, Invoke calls
// Call; a C++ exception becomes the script's error (DISP_E_EXCEPTION with
// its text), so none crosses into the engine.
class Object : public IDispatch, public Counted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, kHostObjectIid)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count == 0) return S_OK;
    DISPID id = DISPID_UNKNOWN;
    try {
      if (!names[0] || !Find(names[0], id)) return DISP_E_UNKNOWNNAME;
    } catch (...) {
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = id;
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;  // no named arguments
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* error, UINT*) override {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // A put names its one value DISPID_PROPERTYPUT; no other named argument
    // is taken.
    if (params && params->cNamedArgs > 0 &&
        !(put && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
          params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
      return DISP_E_NONAMEDARGS;
    if (put && (!params || params->cArgs != 1)) return DISP_E_BADPARAMCOUNT;
    Args args;
    if (params)
      for (UINT i = params->cArgs; i-- > 0;) args.push_back(&params->rgvarg[i]);
    VARIANT scratch;
    VariantInit(&scratch);
    VARIANT* out = result ? result : &scratch;
    VariantInit(out);
    std::string message;
    HRESULT code = E_FAIL;
    try {
      // Interrupted code gets no more from the host: an engine that cannot
      // be stopped from outside stops at its next call.
      if (interrupt::Requested()) throw CallFailure("interrupted", E_ABORT);
      const HRESULT hr = put ? Put(id, *args[0]) : Call(id, flags, args, out);
      VariantClear(&scratch);
      return hr;
    } catch (const CallFailure& failure) {
      message = failure.what();
      code = failure.code();
    } catch (const CommandFailure& failure) {
      message = failure.what();
      code = static_cast<HRESULT>(failure.status().GetCode());
    } catch (const std::bad_alloc&) {
      message = "the host ran out of memory";
      code = E_OUTOFMEMORY;
    } catch (const std::exception& failure) {
      message = failure.what();
    } catch (...) {
      message = "the host call failed";
    }
    VariantClear(out);
    if (!error) return code;
    *error = EXCEPINFO();
    error->scode = code;
    error->bstrSource = SysAllocString(L"XSI");
    error->bstrDescription = SysAllocString(FromUtf8(message).c_str());
    return DISP_E_EXCEPTION;
  }

  // What this object stands for in the host (see HostValueOf).
  virtual bool HostValue(XSI::CValue&) const { return false; }

 protected:
  virtual bool Find(const std::wstring& name, DISPID& id) = 0;
  // DISP_E_MEMBERNOTFOUND for an id it does not know; throws for a failure
  // the script should see. flags are the call's DISPATCH_ ones.
  virtual HRESULT Call(DISPID id, WORD flags, const Args& args, VARIANT* out) = 0;
  // A member set to a value; most members cannot be.
  virtual HRESULT Put(DISPID, const VARIANT&) { return DISP_E_MEMBERNOTFOUND; }
};

// A name of a fixed table, letter case ignored as COM names are.
struct Member {
  const wchar_t* name;
  DISPID id;
};

template <size_t N>
bool FindIn(const Member (&table)[N], const std::wstring& name, DISPID& id) {
  for (const Member& member : table)
    if (EqualNoCase(member.name, name)) {
      id = member.id;
      return true;
    }
  return false;
}

void PutList(const XSI::CValueArray& items, const Args& args,
             const std::shared_ptr<Language>& language, VARIANT* out);

// ---- Host objects ----

class HostObject : public Object {
 public:
  HostObject(XSI::CRef ref, std::shared_ptr<Language> language)
      : ref_(std::move(ref)), language_(std::move(language)), fields_(FieldNames(ref_)) {}

  bool HostValue(XSI::CValue& out) const override {
    out = XSI::CValue(ref_);
    return true;
  }

 protected:
  static constexpr DISPID kAddProperty = 1000;

  bool Find(const std::wstring& name, DISPID& id) override {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (EqualNoCase(fields_[i], name)) {
        id = static_cast<DISPID>(i + 1);
        return true;
      }
    if (IsSceneItem(ref_) && EqualNoCase(name, L"AddProperty")) {
      id = kAddProperty;
      return true;
    }
    return false;
  }

  HRESULT Call(DISPID id, WORD, const Args& args, VARIANT* out) override {
    if (id == DISPID_VALUE) {
      // The object's value, as the host's own conversion to text gives it.
      XSI::CValue name;
      ReadField(ref_, L"FullName", name);
      ToVariant(name, language_, out);
      return S_OK;
    }
    if (id == kAddProperty && IsSceneItem(ref_)) {
      const std::wstring type = StringArgument(Arg(args, 0), "the property type");
      const VARIANT* branch = Arg(args, 1);
      const std::wstring name = StringArgument(Arg(args, 2), "the property name", true);
      const bool isBranch = branch && static_cast<bool>(FromVariant(*branch));
      PutObject(NewHostObject(AddProperty(ref_, type, isBranch, name), language_), out);
      return S_OK;
    }
    if (id < 1 || static_cast<size_t>(id) > fields_.size()) return DISP_E_MEMBERNOTFOUND;
    const std::wstring& field = fields_[static_cast<size_t>(id - 1)];
    XSI::CValue value;
    ReadField(ref_, field, value);
    // The model's lists of objects are collections; Categories, a list of
    // texts, is an array.
    if (IsCollectionField(ref_, field))
      PutList(value, args, language_, out);
    else
      ToVariant(value, language_, out);
    return S_OK;
  }

  HRESULT Put(DISPID id, const VARIANT& value) override {
    if (id < 1 || static_cast<size_t>(id) > fields_.size()) return DISP_E_MEMBERNOTFOUND;
    const std::wstring& field = fields_[static_cast<size_t>(id - 1)];
    if (!IsWritableField(ref_, field)) return DISP_E_MEMBERNOTFOUND;
    WriteField(ref_, field, FromVariant(value));
    return S_OK;
  }

 private:
  XSI::CRef ref_;
  std::shared_ptr<Language> language_;
  const std::vector<std::wstring>& fields_;
};

// ---- Collections ----

class Enumerator;
std::vector<Enumerator*> g_enumerators;

// Wine's JScript never releases the IEnumVARIANT of an Enumerator object.
// When its engine closes, such an enumerator lets go of what it holds (the
// items, the language) and is no longer counted; only its own few bytes stay.
class Enumerator : public IEnumVARIANT, public Counted {
 public:
  Enumerator(XSI::CValueArray items, std::shared_ptr<Language> language, long at = 0)
      : items_(std::move(items)), language_(std::move(language)), at_(at) {
    g_enumerators.push_back(this);
  }
  ~Enumerator() override {
    g_enumerators.erase(std::find(g_enumerators.begin(), g_enumerators.end(), this));
  }

  const Language* Of() const { return language_.get(); }
  void Orphan() {
    items_.Clear();
    at_ = 0;
    language_.reset();
    Uncount();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumVARIANT)) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG given = 0;
    try {
      for (; given < wanted && at_ < items_.GetCount(); ++given, ++at_)
        ToVariant(items_[at_], language_, &out[given]);
    } catch (...) {
      for (ULONG i = 0; i < given; ++i) VariantClear(&out[i]);
      if (fetched) *fetched = 0;
      return E_FAIL;
    }
    if (fetched) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const long left = items_.GetCount() - at_;
    if (static_cast<long>(count) > left) {
      at_ = items_.GetCount();
      return S_FALSE;
    }
    at_ += static_cast<long>(count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) Enumerator(items_, language_, at_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  XSI::CValueArray items_;
  std::shared_ptr<Language> language_;
  long at_;
};

// A collection's item by position or by name, as the other engines find it;
// none there is a script's null (Nothing).
void PutItem(const XSI::CValueArray& items, const VARIANT* key,
             const std::shared_ptr<Language>& language, VARIANT* out) {
  if (!key) throw ScriptError("Item needs an index or a name");
  const long at = CollectionIndex(items, FromVariant(*key));
  if (at < 0)
    PutObject(nullptr, out);
  else
    ToVariant(items[at], language, out);
}

// A list of objects as a collection. With an argument, as VBScript passes
// one in "Application.Plugins(0)", the item it names.
void PutList(const XSI::CValueArray& items, const Args& args,
             const std::shared_ptr<Language>& language, VARIANT* out) {
  if (Arg(args, 0))
    PutItem(items, Arg(args, 0), language, out);
  else
    PutObject(NewCollection(items, language), out);
}

class Collection : public Object {
 public:
  Collection(XSI::CValueArray items, std::shared_ptr<Language> language)
      : items_(std::move(items)), language_(std::move(language)) {}

  bool HostValue(XSI::CValue& out) const override {
    out = XSI::CValue(items_);
    return true;
  }

 protected:
  static constexpr DISPID kCount = 1;
  static constexpr DISPID kItem = 2;

  bool Find(const std::wstring& name, DISPID& id) override {
    static const Member members[] = {
        {L"Count", kCount}, {L"Item", kItem}, {L"_NewEnum", DISPID_NEWENUM}};
    return FindIn(members, name, id);
  }

  HRESULT Call(DISPID id, WORD, const Args& args, VARIANT* out) override {
    switch (id) {
      case kCount:
        out->vt = VT_I4;
        out->lVal = items_.GetCount();
        return S_OK;
      case kItem:
      case DISPID_VALUE:
        PutItem(items_, Arg(args, 0), language_, out);
        return S_OK;
      case DISPID_NEWENUM:
        out->vt = VT_UNKNOWN;
        out->punkVal = static_cast<IEnumVARIANT*>(new Enumerator(items_, language_));
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  XSI::CValueArray items_;
  std::shared_ptr<Language> language_;
};

// ---- Commands by name ----

// A command called by name, as a member: positional arguments, skipped ones
// taking their defaults.
void RunNamed(const std::wstring& name, const Args& args, const std::shared_ptr<Language>& language,
              VARIANT* out) {
  XSI::CValueArray values;
  for (const VARIANT* arg : args) values.Add(IsMissing(arg) ? XSI::CValue() : FromVariant(*arg));
  ToVariant(RunCommand(name, values), language, out);
}

// A command read as a value, not called: JScript's "var f = SampleGreet" or
// "typeof SampleGreet". Calling it runs the command.
class CommandValue : public Object {
 public:
  CommandValue(std::wstring name, std::shared_ptr<Language> language)
      : name_(std::move(name)), language_(std::move(language)) {}

 protected:
  bool Find(const std::wstring&, DISPID&) override { return false; }
  HRESULT Call(DISPID id, WORD flags, const Args& args, VARIANT* out) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) {
      // Its value as text is its name, as the command object's would be.
      ToVariant(XSI::CValue(name_.c_str()), language_, out);
      return S_OK;
    }
    RunNamed(name_, args, language_, out);
    return S_OK;
  }

 private:
  std::wstring name_;
  std::shared_ptr<Language> language_;
};

// The commands an object answers to by name: those of the loaded plug-ins
// and the host's own, found again at every ask, so a command unloaded is
// gone and one loaded since is there. A name keeps the id it was first
// given: an engine that kept an id still calls that name, and a command no
// longer there fails as an unknown one does.
class CommandMembers {
 public:
  static constexpr DISPID kFirst = 1000;

  bool Find(const std::wstring& name, DISPID& id) {
    if (!IsCommand(name)) return false;
    if (!Given(name, id)) {
      names_.push_back(name);
      id = kFirst + static_cast<DISPID>(names_.size() - 1);
    }
    return true;
  }
  // The id a name was given by an earlier Find, command or not now.
  bool Given(const std::wstring& name, DISPID& id) const {
    for (size_t i = 0; i < names_.size(); ++i)
      if (EqualNoCase(names_[i], name)) {
        id = kFirst + static_cast<DISPID>(i);
        return true;
      }
    return false;
  }
  bool Has(DISPID id) const {
    return id >= kFirst && static_cast<size_t>(id - kFirst) < names_.size();
  }

  // S_OK when the id is one of a command; DISP_E_MEMBERNOTFOUND otherwise.
  HRESULT Call(DISPID id, WORD flags, const Args& args, const std::shared_ptr<Language>& language,
               VARIANT* out) const {
    if (!Has(id)) return DISP_E_MEMBERNOTFOUND;
    const std::wstring& name = names_[static_cast<size_t>(id - kFirst)];
    if (flags & DISPATCH_METHOD)
      RunNamed(name, args, language, out);
    else
      PutObject(new CommandValue(name, language), out);
    return S_OK;
  }

 private:
  std::vector<std::wstring> names_;
};

// ---- Application ----

// LogMessage(text, severity): Application's, and a global too.
void LogMessageOf(const Args& args) {
  const VARIANT* text = Arg(args, 0);
  const VARIANT* severity = Arg(args, 1);
  LogMessage(
      text ? FromVariant(*text).GetAsText().GetWideString() : std::wstring(),
      severity ? static_cast<int>(FromVariant(*severity)) : static_cast<int>(XSI::siInfoMsg));
}

class ApplicationObject : public Object {
 public:
  explicit ApplicationObject(std::shared_ptr<Language> language) : language_(std::move(language)) {}

 protected:
  enum : DISPID {
    kLogMessage = 1,
    kExecuteCommand,
    kLoadPlugin,
    kUnloadPlugin,
    kPlugins,
    kActiveSceneRoot,
  };
  static_assert(kActiveSceneRoot < CommandMembers::kFirst, "the commands' ids come after");

  bool Find(const std::wstring& name, DISPID& id) override {
    static const Member members[] = {
        {L"LogMessage", kLogMessage}, {L"ExecuteCommand", kExecuteCommand},
        {L"LoadPlugin", kLoadPlugin}, {L"UnloadPlugin", kUnloadPlugin},
        {L"Plugins", kPlugins},       {L"ActiveSceneRoot", kActiveSceneRoot}};
    return FindIn(members, name, id) || commands_.Find(name, id);
  }

  HRESULT Call(DISPID id, WORD flags, const Args& args, VARIANT* out) override {
    switch (id) {
      case kLogMessage:
        LogMessageOf(args);
        return S_OK;
      case kExecuteCommand: {
        const std::wstring name = StringArgument(Arg(args, 0), "the command name");
        XSI::CValueArray values;
        if (const VARIANT* given = Arg(args, 1)) {
          const XSI::CValue list = FromVariant(*given);
          if (list.GetType() == XSI::CValue::siArray)
            values = list;
          else if (!list.IsEmpty())
            throw ScriptError("the command's arguments go in an array");
        }
        ToVariant(RunCommand(name, values), language_, out);
        return S_OK;
      }
      case kLoadPlugin:
        PutObject(NewHostObject(LoadPlugin(StringArgument(Arg(args, 0), "the path")), language_),
                  out);
        return S_OK;
      case kUnloadPlugin:
        out->vt = VT_BOOL;
        out->boolVal =
            UnloadPlugin(StringArgument(Arg(args, 0), "the path")) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case kPlugins:
        PutList(Plugins(), args, language_, out);
        return S_OK;
      case kActiveSceneRoot:
        PutObject(NewHostObject(ActiveSceneRoot(), language_), out);
        return S_OK;
      default:
        return commands_.Call(id, flags, args, language_, out);
    }
  }

 private:
  std::shared_ptr<Language> language_;
  CommandMembers commands_;
};

// ---- Globals ----

// Calls a script's own function (a dispatch object) with these arguments.
void CallScriptFunction(IDispatch* function, const Args& args, VARIANT* out) {
  std::vector<VARIANT> given;  // last first, as DISPPARAMS has them
  for (size_t i = args.size(); i-- > 0;) given.push_back(*args[i]);
  DISPPARAMS params = {given.empty() ? nullptr : given.data(), nullptr,
                       static_cast<UINT>(given.size()), 0};
  EXCEPINFO error = {};
  const IID none = {};
  const HRESULT hr = function->Invoke(DISPID_VALUE, none, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                      &params, out, &error, nullptr);
  if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
  const std::wstring said = error.bstrDescription ? error.bstrDescription : L"";
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  if (FAILED(hr))
    throw CallFailure(said.empty() ? "the script's function failed" : ToUtf8(said),
                      error.scode ? error.scode : hr);
}

// The members scripts reach without an object: print, LogMessage and every
// command by name. A script's own function declared under one of these names
// is the engine's and comes first; a value it assigns to one ("var
// InspectObj = 7") comes here, as the engine puts it, and is kept: from then
// on the name is the script's, read and called in place of the host's member,
// whatever the plug-ins load and unload, until the engine closes.
class Globals : public Object {
 public:
  explicit Globals(std::shared_ptr<Language> language) : language_(std::move(language)) {}
  ~Globals() override {
    for (auto& own : own_) VariantClear(&own.second);
  }

 protected:
  enum : DISPID { kPrint = 1, kLogMessage };

  bool Find(const std::wstring& name, DISPID& id) override {
    static const Member members[] = {{L"print", kPrint}, {L"LogMessage", kLogMessage}};
    if (FindIn(members, name, id) || commands_.Find(name, id)) return true;
    return commands_.Given(name, id) && Own(id);
  }

  HRESULT Call(DISPID id, WORD flags, const Args& args, VARIANT* out) override {
    if (VARIANT* own = Own(id)) {
      if (!(flags & DISPATCH_METHOD) || (args.empty() && own->vt != VT_DISPATCH)) {
        const HRESULT hr = VariantCopy(out, own);
        if (FAILED(hr)) throw CallFailure("cannot read that value", hr);
      } else if (own->vt == VT_DISPATCH && own->pdispVal) {
        CallScriptFunction(own->pdispVal, args, out);
      } else {
        throw ScriptError("the script's value of that name is not a function");
      }
      return S_OK;
    }
    if (id == kLogMessage) {
      LogMessageOf(args);
      return S_OK;
    }
    if (id != kPrint) return commands_.Call(id, flags, args, language_, out);
    // Its arguments as text, a blank between, at info severity, as print()
    // does in the other engines.
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += L' ';
      if (!IsMissing(args[i])) line += FromVariant(*args[i]).GetAsText().GetWideString();
    }
    LogMessage(line, XSI::siInfoMsg);
    return S_OK;
  }

  HRESULT Put(DISPID id, const VARIANT& value) override {
    if (id != kPrint && id != kLogMessage && !commands_.Has(id)) return DISP_E_MEMBERNOTFOUND;
    VARIANT kept;
    VariantInit(&kept);
    const HRESULT hr = VariantCopyInd(&kept, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) throw CallFailure("cannot keep that value", hr);
    VARIANT& slot = own_[id];
    VariantClear(&slot);
    slot = kept;
    return S_OK;
  }

 private:
  VARIANT* Own(DISPID id) {
    auto found = own_.find(id);
    return found == own_.end() ? nullptr : &found->second;
  }

  std::shared_ptr<Language> language_;
  CommandMembers commands_;
  std::map<DISPID, VARIANT> own_;
};

// ---- The host's controls for scripts: sim, as Python's sim module ----

std::shared_ptr<PropertyObj> PropertyOf(const XSI::CRef& ref) {
  auto property = As<PropertyObj>(ref, XSI::siCustomPropertyID);
  if (!property) throw ScriptError("The property of this page no longer exists in the host.");
  return property;
}

class PageObject : public Object {
 public:
  PageObject(XSI::CRef property, std::shared_ptr<Language> language)
      : property_(std::move(property)), language_(std::move(language)) {}

 protected:
  enum : DISPID {
    kOpen = 1,
    kClose,
    kSet,
    kPress,
    kRender,
    kShown,
    kButtonEnabled,
    kValue,
    kGrid,
    kRedraws
  };

  bool Find(const std::wstring& name, DISPID& id) override {
    static const Member members[] = {{L"open", kOpen},
                                     {L"close", kClose},
                                     {L"set", kSet},
                                     {L"press", kPress},
                                     {L"render", kRender},
                                     {L"shown", kShown},
                                     {L"button_enabled", kButtonEnabled},
                                     {L"value", kValue},
                                     {L"grid", kGrid},
                                     {L"redraws", kRedraws}};
    return FindIn(members, name, id);
  }

  HRESULT Call(DISPID id, WORD, const Args& args, VARIANT* out) override {
    switch (id) {
      case kOpen:
        Give(XSI::CValue(Parts().pages().Open(PropertyOf(property_)) != nullptr), out);
        return S_OK;
      case kClose:
        if (Page* page = Parts().pages().Find(*PropertyOf(property_))) page->Close();
        return S_OK;
      case kSet: {
        const std::wstring name = StringArgument(Arg(args, 0), "the parameter name");
        const XSI::CValue value = Arg(args, 1) ? FromVariant(*Arg(args, 1)) : XSI::CValue();
        Give(XSI::CValue(static_cast<int>(Open().Set(name, value).GetCode())), out);
        return S_OK;
      }
      case kPress:
        Give(XSI::CValue(static_cast<int>(
                 Open().Press(StringArgument(Arg(args, 0), "the button name")).GetCode())),
             out);
        return S_OK;
      case kRender:
        Give(XSI::CValue(RenderText(Open(), Parts().plugins()).c_str()), out);
        return S_OK;
      case kShown:
        Give(XSI::CValue(Open().Shown(StringArgument(Arg(args, 0), "the parameter name"))), out);
        return S_OK;
      case kButtonEnabled:
        Give(XSI::CValue(Open().ButtonEnabled(StringArgument(Arg(args, 0), "the button name"))),
             out);
        return S_OK;
      case kValue:
        Give(Open().Value(StringArgument(Arg(args, 0), "the parameter name")), out);
        return S_OK;
      case kGrid: {
        // Rows as arrays of the language's own; cells keep their types.
        XSI::CValueArray rows;
        for (const auto& row : Open().GridValues(StringArgument(Arg(args, 0), "the grid name"))) {
          XSI::CValueArray cells;
          for (const XSI::CValue& cell : row) cells.Add(cell);
          rows.Add(XSI::CValue(cells));
        }
        Give(XSI::CValue(rows), out);
        return S_OK;
      }
      case kRedraws:
        Give(XSI::CValue(Open().Redraws()), out);
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  void Give(const XSI::CValue& value, VARIANT* out) { ToVariant(value, language_, out); }
  Page& Open() {
    std::shared_ptr<PropertyObj> property = PropertyOf(property_);
    Page* page = Parts().pages().Find(*property);
    if (!page)
      throw ScriptError("The page of " + ToUtf8(property->FullName()) +
                        " is not open: call open() first.");
    return *page;
  }

  XSI::CRef property_;
  std::shared_ptr<Language> language_;
};

class HostControls : public Object {
 public:
  explicit HostControls(std::shared_ptr<Language> language) : language_(std::move(language)) {}

 protected:
  enum : DISPID { kPage = 1, kNewScene, kClearLog, kSetPreference };

  bool Find(const std::wstring& name, DISPID& id) override {
    static const Member members[] = {{L"page", kPage},
                                     {L"new_scene", kNewScene},
                                     {L"clear_log", kClearLog},
                                     {L"set_preference", kSetPreference}};
    return FindIn(members, name, id);
  }

  HRESULT Call(DISPID id, WORD, const Args& args, VARIANT* out) override {
    switch (id) {
      case kPage: {
        const VARIANT* given = Arg(args, 0);
        const XSI::CValue property = given ? FromVariant(*given) : XSI::CValue();
        const XSI::CRef ref = property;
        if (property.GetType() != XSI::CValue::siRef || !ref.IsA(XSI::siCustomPropertyID))
          throw ScriptError("page() needs a custom property");
        PutObject(new PageObject(ref, language_), out);
        return S_OK;
      }
      case kNewScene:
        Parts().scene().New();
        return S_OK;
      case kClearLog:
        Parts().log().Clear();
        return S_OK;
      case kSetPreference: {
        const std::wstring key = StringArgument(Arg(args, 0), "the preference");
        Parts().preferences().Set(key, Arg(args, 1) ? FromVariant(*Arg(args, 1)) : XSI::CValue());
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  std::shared_ptr<Language> language_;
};

}  // namespace

Language::~Language() = default;

LiveObject::LiveObject() { ++g_live; }
LiveObject::~LiveObject() { Uncount(); }
void LiveObject::Uncount() {
  if (counted_) --g_live;
  counted_ = false;
}

long LiveObjects() { return g_live; }

IDispatch* NewApplication(const std::shared_ptr<Language>& language) {
  return new ApplicationObject(language);
}

IDispatch* NewGlobals(const std::shared_ptr<Language>& language) { return new Globals(language); }

IDispatch* NewHostControls(const std::shared_ptr<Language>& language) {
  return new HostControls(language);
}

IDispatch* NewHostObject(const XSI::CRef& ref, const std::shared_ptr<Language>& language) {
  if (!ref.IsValid()) return nullptr;
  return new HostObject(ref, language);
}

IDispatch* NewCollection(const XSI::CValueArray& refs, const std::shared_ptr<Language>& language) {
  return new Collection(refs, language);
}

void EngineClosed(const Language* language) {
  for (Enumerator* enumerator : g_enumerators)
    if (language && enumerator->Of() == language) enumerator->Orphan();
}

bool HostValueOf(IDispatch* object, XSI::CValue& out) {
  if (!object) return false;
  void* own = nullptr;
  if (FAILED(object->QueryInterface(kHostObjectIid, &own)) || !own) return false;
  auto* ours = static_cast<Object*>(static_cast<IDispatch*>(own));
  const bool known = ours->HostValue(out);
  ours->Release();
  return known;
}

}  // namespace sim::engines::activescript
