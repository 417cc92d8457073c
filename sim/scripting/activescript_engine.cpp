// "JScript" and "VBScript" in the Windows build: the system's Active
// Scripting engines of those names, driven through IActiveScript.
//
// One engine per language, made on its first script, lives until the host
// resets. Global code of every snippet runs in it, so what one snippet
// defines the next one sees; a reset closes it, and every object it was
// given goes with it. Scripts see a global Application (activescript_objects),
// print(), which logs at info severity, and sim, the host's controls for scripts.
//
// An interrupt (xsisim::InterruptScripts) stops the code at the engine's
// next poll of the site or at its next call into the host, whichever comes
// first; an engine that never polls (Wine's) runs a loop that calls nothing
// on until it ends. The run reports "interrupted".
//
// Errors: the engine reports a script's error (syntax or run time) to the
// site's OnScriptError, which keeps it for the run it happened in; the run
// fails with "<description> (line N)" and the engine stays usable. A failure
// of a host call reaches the script as an error it can catch.
//
// COM is initialised once, on the thread of the first script: the host is
// single-threaded, and the engines are called from that thread only.
#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/text.h"
#include "scripting/activescript_objects.h"
#include "scripting/bridge.h"
#include "scripting/engines.h"
#include "scripting/interrupt.h"
#include "scripting/variant.h"

// After the host's headers (see activescript_objects.h); initguid.h first
// makes this file define the Active Scripting interface ids.
// clang-format off
#include <initguid.h>
#include <activscp.h>
// clang-format on

namespace sim::engines {

namespace {

using activescript::Language;

// IID_NULL, which initguid.h leaves undeclared.
const IID kNoInterface = {};

std::wstring Hex(HRESULT code) {
  return FromUtf8(StatusText(XSI::CStatus(static_cast<long>(code))));
}

// ---- COM on the host's thread ----

DWORD g_comThread = 0;
bool g_comOurs = false;  // this host initialised COM, and uninitialises it

void RegisterCloseAtExit();

bool ComReady(std::wstring& failure) {
  static bool tried = false;
  static HRESULT result = S_OK;
  if (!tried) {
    tried = true;
    g_comThread = GetCurrentThreadId();
    // The multithreaded apartment: the engines' threading model ("Both")
    // lets them live in it, called directly, and it asks for no message
    // loop, which the host does not run.
    result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_comOurs = SUCCEEDED(result);
    // A program that set COM up its own way first keeps it so.
    if (result == RPC_E_CHANGED_MODE) result = S_OK;
    if (SUCCEEDED(result)) RegisterCloseAtExit();
  }
  if (FAILED(result)) {
    failure = L"COM could not start (" + Hex(result) + L")";
    return false;
  }
  if (GetCurrentThreadId() != g_comThread) {
    failure = L"scripts run on the thread that ran the first one";
    return false;
  }
  return true;
}

// ---- The languages' arrays ----

class VBScriptArrays : public Language {
 public:
  void MakeArray(SAFEARRAY* items, VARIANT* out) override {
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = items;
  }
};

// A JScript array is made by the engine itself: a function of the script's
// own turns the SAFEARRAY into one (VBArray's toArray).
class JScriptArrays : public Language {
 public:
  void Use(IDispatch* toArray) {
    Drop();
    toArray_ = toArray;
  }
  void Drop() {
    if (toArray_) toArray_->Release();
    toArray_ = nullptr;
  }
  void MakeArray(SAFEARRAY* items, VARIANT* out) override {
    VARIANT arg;
    arg.vt = VT_ARRAY | VT_VARIANT;
    arg.parray = items;
    if (toArray_) {
      DISPPARAMS params = {&arg, nullptr, 1, 0};
      VariantInit(out);
      if (SUCCEEDED(toArray_->Invoke(DISPID_VALUE, kNoInterface, LOCALE_USER_DEFAULT,
                                     DISPATCH_METHOD, &params, out, nullptr, nullptr)) &&
          out->vt == VT_DISPATCH) {
        SafeArrayDestroy(items);
        return;
      }
      VariantClear(out);
    }
    *out = arg;  // JScript reads it with new VBArray(...)
  }

 private:
  IDispatch* toArray_ = nullptr;
};

// ---- The engine ----

class ActiveScriptEngine;

// A script's error as the engine reported it.
struct RunError {
  bool reported = false;
  std::wstring text;
  long line = 0;
};

// The engines' site. It also answers for the user interface: the host has
// none, so MsgBox and InputBox fail at once with an error the script can
// catch, rather than wait for a user. An engine that polls the site for
// whether to go on is told to stop once an interrupt is asked for.
class Site : public IActiveScriptSite,
             public IActiveScriptSiteUIControl,
             public IActiveScriptSiteInterruptPoll,
             public activescript::LiveObject {
 public:
  explicit Site(ActiveScriptEngine* engine) : engine_(engine) {}
  void Detach() { engine_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite)) {
      *out = static_cast<IActiveScriptSite*>(this);
      AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IActiveScriptSiteUIControl)) {
      *out = static_cast<IActiveScriptSiteUIControl*>(this);
      AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IActiveScriptSiteInterruptPoll)) {
      *out = static_cast<IActiveScriptSiteInterruptPoll*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                                        ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override;
  HRESULT STDMETHODCALLTYPE GetUIBehavior(SCRIPTUICITEM, SCRIPTUICHANDLING* handling) override {
    if (!handling) return E_POINTER;
    *handling = SCRIPTUICHANDLING_NOUIERROR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryContinue() override {
    return interrupt::Requested() ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

 private:
  ActiveScriptEngine* engine_;
  ULONG refs_ = 1;
};

class ActiveScriptEngine;
std::vector<ActiveScriptEngine*> g_engines;

class ActiveScriptEngine : public ScriptEngine {
 public:
  explicit ActiveScriptEngine(std::wstring language) : language_(std::move(language)) {
    g_engines.push_back(this);
  }
  ~ActiveScriptEngine() override {
    Close();
    g_engines.erase(std::find(g_engines.begin(), g_engines.end(), this));
  }

  std::wstring Language() const override { return language_; }
  XSI::CScriptErrorDescriptor Run(const std::wstring& code) override;
  std::vector<std::wstring> Functions() override;
  XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value) override;
  void HostReset() override {
    // A reset from inside one of its scripts closes it once that script ends.
    if (depth_ > 0)
      closePending_ = true;
    else
      Close();
  }

  // At the program's exit: no script of it is running any more.
  void CloseAtExit() { Close(); }

  // ---- used by the site ----
  IUnknown* Item(const std::wstring& name) const {
    if (name == L"Application") return application_;
    if (name == L"sim") return controls_;
    if (name == kGlobals) return globals_;
    return nullptr;
  }
  // The error of the innermost run, the one the engine is in.
  RunError* CurrentError() const { return runs_.empty() ? nullptr : runs_.back(); }

 private:
  static constexpr const wchar_t* kGlobals = L"XSISimGlobals";

  bool Start(std::wstring& failure);
  void Close();
  // What a run or a call that ended with hr says to the host.
  XSI::CScriptErrorDescriptor Outcome(HRESULT hr, const RunError& error, EXCEPINFO& info);

  std::wstring language_;
  // The code run since the engine started, for the functions it defined.
  std::wstring code_;
  IActiveScript* script_ = nullptr;
  IActiveScriptParse* parse_ = nullptr;
  Site* site_ = nullptr;
  IDispatch* application_ = nullptr;
  IDispatch* globals_ = nullptr;
  IDispatch* controls_ = nullptr;
  std::shared_ptr<activescript::Language> arrays_;
  JScriptArrays* jscriptArrays_ = nullptr;  // arrays_, for JScript
  std::vector<RunError*> runs_;
  int depth_ = 0;
  bool closePending_ = false;
};

HRESULT Site::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) {
  if (info) *info = nullptr;
  if (item) *item = nullptr;
  IUnknown* known = engine_ && name ? engine_->Item(name) : nullptr;
  if (!known) return TYPE_E_ELEMENTNOTFOUND;
  if (mask & SCRIPTINFO_IUNKNOWN) {
    if (!item) return E_POINTER;
    known->AddRef();
    *item = known;
  }
  return S_OK;
}

HRESULT Site::OnScriptError(IActiveScriptError* error) {
  RunError* run = engine_ ? engine_->CurrentError() : nullptr;
  if (!run || !error || run->reported) return S_OK;
  EXCEPINFO info = {};
  if (SUCCEEDED(error->GetExceptionInfo(&info)) && info.pfnDeferredFillIn)
    info.pfnDeferredFillIn(&info);
  DWORD context = 0;
  ULONG line = 0;
  LONG column = 0;
  const bool placed = SUCCEEDED(error->GetSourcePosition(&context, &line, &column));
  std::wstring text = info.bstrDescription ? info.bstrDescription : L"";
  // Some engines give a compilation error no description of its own.
  if (text.empty() && info.bstrSource) text = info.bstrSource;
  if (text.empty()) text = L"error " + Hex(info.scode ? info.scode : E_FAIL);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  run->reported = true;
  run->text = text;
  run->line = placed ? static_cast<long>(line) + 1 : 0;  // the engine counts from 0
  return S_OK;
}

bool ActiveScriptEngine::Start(std::wstring& failure) {
  if (script_) return true;
  if (!ComReady(failure)) return false;
  CLSID id;
  HRESULT hr = CLSIDFromProgID(language_.c_str(), &id);
  if (FAILED(hr)) {
    failure = L"the system has no " + language_ + L" engine (" + Hex(hr) + L")";
    return false;
  }
  hr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                        reinterpret_cast<void**>(&script_));
  if (SUCCEEDED(hr))
    hr = script_->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse_));
  if (SUCCEEDED(hr)) {
    if (language_ == L"JScript") {
      auto arrays = std::make_shared<JScriptArrays>();
      jscriptArrays_ = arrays.get();
      arrays_ = arrays;
    } else {
      arrays_ = std::make_shared<VBScriptArrays>();
    }
    application_ = activescript::NewApplication(arrays_);
    globals_ = activescript::NewGlobals(arrays_);
    controls_ = activescript::NewHostControls(arrays_);
    site_ = new Site(this);
    hr = script_->SetScriptSite(site_);
  }
  if (SUCCEEDED(hr)) hr = parse_->InitNew();
  if (SUCCEEDED(hr)) hr = script_->AddNamedItem(L"Application", SCRIPTITEM_ISVISIBLE);
  if (SUCCEEDED(hr)) hr = script_->AddNamedItem(L"sim", SCRIPTITEM_ISVISIBLE);
  if (SUCCEEDED(hr)) hr = script_->AddNamedItem(kGlobals, SCRIPTITEM_GLOBALMEMBERS);
  if (SUCCEEDED(hr)) hr = script_->SetScriptState(SCRIPTSTATE_CONNECTED);
  if (SUCCEEDED(hr) && jscriptArrays_) {
    VARIANT function;
    VariantInit(&function);
    EXCEPINFO error = {};
    if (SUCCEEDED(parse_->ParseScriptText(
            L"(function (items) { return new VBArray(items).toArray(); })", nullptr, nullptr,
            nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION, &function, &error)) &&
        function.vt == VT_DISPATCH && function.pdispVal) {
      function.pdispVal->AddRef();
      jscriptArrays_->Use(function.pdispVal);
    }
    VariantClear(&function);
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
  }
  if (SUCCEEDED(hr)) return true;
  failure = L"the " + language_ + L" engine did not start (" + Hex(hr) + L")";
  Close();
  return false;
}

void ActiveScriptEngine::Close() {
  closePending_ = false;
  if (jscriptArrays_) jscriptArrays_->Drop();
  jscriptArrays_ = nullptr;
  // Close lets go of the site and of every object the scripts were given.
  if (script_) script_->Close();
  if (parse_) parse_->Release();
  if (script_) script_->Release();
  parse_ = nullptr;
  script_ = nullptr;
  if (site_) {
    site_->Detach();
    site_->Release();
  }
  site_ = nullptr;
  if (application_) application_->Release();
  if (globals_) globals_->Release();
  if (controls_) controls_->Release();
  application_ = nullptr;
  globals_ = nullptr;
  controls_ = nullptr;
  activescript::EngineClosed(arrays_.get());
  arrays_.reset();
  code_.clear();
}

XSI::CScriptErrorDescriptor ActiveScriptEngine::Run(const std::wstring& code) {
  // The engine reads the code up to its first NUL: the rest would be lost.
  if (code.find(L'\0') != std::wstring::npos)
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                       L"the code holds a NUL character; nothing ran");
  std::wstring failure;
  if (!Start(failure))
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                       (language_ + L" could not start: " + failure).c_str());
  code_ += code + L"\n";
  RunError error;
  runs_.push_back(&error);
  ++depth_;
  EXCEPINFO info = {};
  const HRESULT hr =
      parse_->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info);
  --depth_;
  runs_.pop_back();
  return Outcome(hr, error, info);
}

XSI::CScriptErrorDescriptor ActiveScriptEngine::Outcome(HRESULT hr, const RunError& error,
                                                        EXCEPINFO& info) {
  if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  std::wstring given = info.bstrDescription ? info.bstrDescription : L"";
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
  if (closePending_ && depth_ == 0) Close();

  if (SUCCEEDED(hr) && !error.reported) return XSI::CScriptErrorDescriptor();
  // Stopped from outside, however the engine came to stop: at a poll of the
  // site, or at a host call refused.
  if (interrupt::Requested())
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, L"interrupted");
  std::wstring text = error.reported  ? error.text
                      : given.empty() ? L"the engine refused the code (" + Hex(hr) + L")"
                                      : given;
  if (error.line > 0) text += L" (line " + std::to_wstring(error.line) + L")";
  return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, text.c_str(), error.line);
}

namespace {

bool IsNameChar(wchar_t c) { return iswalnum(c) || c == L'_' || c == L'$'; }

// The names after "function" at the top level of JScript code, outside
// strings and comments, in order.
std::vector<std::wstring> JScriptFunctions(const std::wstring& code) {
  std::vector<std::wstring> names;
  int depth = 0;
  const size_t n = code.size();
  for (size_t i = 0; i < n; ++i) {
    const wchar_t c = code[i];
    if (c == L'/' && i + 1 < n && code[i + 1] == L'/') {
      while (i < n && code[i] != L'\n') ++i;
    } else if (c == L'/' && i + 1 < n && code[i + 1] == L'*') {
      const size_t end = code.find(L"*/", i + 2);
      i = end == std::wstring::npos ? n : end + 1;
    } else if (c == L'"' || c == L'\'') {
      for (++i; i < n && code[i] != c && code[i] != L'\n'; ++i)
        if (code[i] == L'\\') ++i;
    } else if (c == L'{') {
      ++depth;
    } else if (c == L'}') {
      --depth;
    } else if (depth == 0 && code.compare(i, 8, L"function") == 0 &&
               (i == 0 || !IsNameChar(code[i - 1])) && i + 8 < n && !IsNameChar(code[i + 8])) {
      size_t at = i + 8;
      while (at < n && iswspace(code[at])) ++at;
      const size_t start = at;
      while (at < n && IsNameChar(code[at])) ++at;
      if (at > start) names.push_back(code.substr(start, at - start));
      i = at - 1;
    }
  }
  return names;
}

// The Subs and Functions of VBScript code (declared at the start of a line,
// as VBScript has them), in order.
std::vector<std::wstring> VBScriptProcedures(const std::wstring& code) {
  std::vector<std::wstring> names;
  size_t start = 0;
  while (start < code.size()) {
    size_t end = code.find(L'\n', start);
    if (end == std::wstring::npos) end = code.size();
    std::wstring line = code.substr(start, end - start);
    start = end + 1;
    size_t at = 0;
    const auto word = [&line, &at](const wchar_t* w) {
      while (at < line.size() && iswspace(line[at])) ++at;
      const size_t length = std::wcslen(w);
      if (line.size() - at < length || _wcsnicmp(line.c_str() + at, w, length) != 0) return false;
      if (line.size() > at + length && IsNameChar(line[at + length])) return false;
      at += length;
      return true;
    };
    if (!word(L"Public")) word(L"Private");
    if (!word(L"Sub") && !word(L"Function")) continue;
    while (at < line.size() && iswspace(line[at])) ++at;
    const size_t from = at;
    while (at < line.size() && IsNameChar(line[at])) ++at;
    if (at > from) names.push_back(line.substr(from, at - from));
  }
  return names;
}

}  // namespace

std::vector<std::wstring> ActiveScriptEngine::Functions() {
  // The engines name their globals but not the order they were defined in:
  // the code tells that.
  std::vector<std::wstring> found =
      language_ == L"VBScript" ? VBScriptProcedures(code_) : JScriptFunctions(code_);
  std::vector<std::wstring> names;
  for (const std::wstring& name : found)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

XSI::CScriptErrorDescriptor ActiveScriptEngine::Call(const std::wstring& function,
                                                     XSI::CValue& value) {
  std::wstring failure;
  if (!Start(failure))
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                       (language_ + L" could not start: " + failure).c_str());
  IDispatch* globals = nullptr;
  DISPID id = DISPID_UNKNOWN;
  std::wstring name = function;
  LPOLESTR names[] = {&name[0]};
  if (FAILED(script_->GetScriptDispatch(nullptr, &globals)) || !globals ||
      FAILED(globals->GetIDsOfNames(kNoInterface, names, 1, LOCALE_USER_DEFAULT, &id))) {
    if (globals) globals->Release();
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                       (L"no function " + function + L" is defined").c_str());
  }
  RunError error;
  runs_.push_back(&error);
  ++depth_;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info = {};
  const HRESULT hr = globals->Invoke(id, kNoInterface, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                     &result, &info, nullptr);
  --depth_;
  runs_.pop_back();
  globals->Release();
  XSI::CScriptErrorDescriptor outcome = Outcome(hr, error, info);
  if (outcome.GetStatus().Succeeded()) {
    try {
      value = activescript::FromVariant(result);
    } catch (const ScriptError& refused) {
      outcome = XSI::CScriptErrorDescriptor(
          XSI::CStatus::Fail, (L"its return value: " + FromUtf8(refused.what())).c_str());
    }
  }
  VariantClear(&result);
  return outcome;
}

// ---- At exit ----
//
// Engines still open when the program ends (one that never reset the host)
// are closed while the system's libraries are still attached. This
// library's static destructors, and what it registers with atexit, run when
// it is detached, after the engines' libraries were: too late to call them.
// The process's C runtime runs what its _onexit registers in exit(), before
// any library is detached.
int CloseEnginesAtExit() {
  if (GetCurrentThreadId() != g_comThread) return 0;
  for (ActiveScriptEngine* engine : g_engines) engine->CloseAtExit();
  if (g_comOurs) CoUninitialize();
  g_comOurs = false;
  return 0;
}

void RegisterCloseAtExit() {
  using OnExit = _onexit_t(__cdecl*)(_onexit_t);
  HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  // Through void (*)(): a library's entry point has no type of its own.
  auto onExit = runtime ? reinterpret_cast<OnExit>(
                              reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_onexit")))
                        : nullptr;
  if (onExit) onExit(CloseEnginesAtExit);
}

}  // namespace

std::shared_ptr<ScriptEngine> MakeActiveScriptEngine(const std::wstring& language) {
  return std::make_shared<ActiveScriptEngine>(language);
}

long ActiveScriptObjectsAlive() { return activescript::LiveObjects(); }

}  // namespace sim::engines
