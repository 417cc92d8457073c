// "Python" as the host registers it: the language is there from the start,
// and the engine's module (python_module.h) is opened on the first run or
// call, so a host that runs no Python never maps libpython.
#include "scripting/python_module.h"

#include <dlfcn.h>

#include <string>

#include "model/log.h"
#include "model/objects.h"
#include "model/page.h"
#include "model/pages.h"
#include "model/plugin_manager.h"
#include "model/scene.h"
#include "model/settings.h"
#include "pages/render_text.h"
#include "platform/text.h"
#include "scripting/bridge.h"
#include "scripting/engines.h"
#include "scripting/languages.h"

namespace sim::engines {

namespace {

// The host as the module sees it: each call is the host's own function of
// that name, on the parts the host registered its engines with.
class ModuleHost final : public PythonHost {
 public:
  // The engines:: prefix is needed here and in the forwards below: inside the class the bare name
  // finds this member first, and the call would recurse without end.
  void LogMessage(const std::wstring& text, int severity) override {
    engines::LogMessage(text, severity);
  }
  void RequestExit(int status) override { engines::RequestExit(status); }
  XSI::CValue RunCommand(const std::wstring& name, const XSI::CValueArray& args) override {
    return engines::RunCommand(name, args);
  }
  // A null result makes the Python side raise ScriptError when a call uses keyword arguments,
  // since it has no declared names to match them with.
  std::shared_ptr<CommandObj> CommandNamed(const std::wstring& name) override {
    return engines::CommandNamed(name);
  }
  bool IsCommand(const std::wstring& name) override { return engines::IsCommand(name); }
  std::wstring UnknownCommandText(const std::wstring& name) override {
    return engines::UnknownCommandText(name);
  }
  std::vector<std::wstring> CommandNames() override { return engines::CommandNames(); }
  // The result is the slot the Python side fills in the argument array, counted from 0; a negative
  // one becomes a TypeError there. With two positional arguments, an index of 1 is refused as
  // given twice, and an index of 3 grows the array to four values.
  long ArgumentIndex(const CommandObj& command, const std::wstring& argument) override {
    return engines::ArgumentIndex(command, argument);
  }
  XSI::CRef LoadPlugin(const std::wstring& path) override { return engines::LoadPlugin(path); }
  bool UnloadPlugin(const std::wstring& path) override { return engines::UnloadPlugin(path); }
  XSI::CValueArray Plugins() override { return engines::Plugins(); }
  XSI::CRef ActiveSceneRoot() override { return engines::ActiveSceneRoot(); }
  XSI::CRef AddProperty(const XSI::CRef& owner, const std::wstring& type, bool branch,
                        const std::wstring& name) override {
    return engines::AddProperty(owner, type, branch, name);
  }
  std::wstring ClassName(const XSI::CRef& ref) override { return engines::ClassName(ref); }
  bool IsSceneItem(const XSI::CRef& ref) override { return engines::IsSceneItem(ref); }
  const std::vector<std::wstring>& FieldNames(const XSI::CRef& ref) override {
    return engines::FieldNames(ref);
  }
  // False becomes Python's AttributeError, which hasattr() and getattr() with a default depend on;
  // the value itself comes back in out.
  bool ReadField(const XSI::CRef& ref, const std::wstring& field, XSI::CValue& out) override {
    return engines::ReadField(ref, field, out);
  }
  bool WriteField(const XSI::CRef& ref, const std::wstring& field,
                  const XSI::CValue& value) override {
    return engines::WriteField(ref, field, value);
  }
  bool IsCollectionField(const XSI::CRef& ref, const std::wstring& field) override {
    return engines::IsCollectionField(ref, field);
  }
  // A negative result means no such element, and Collection.Item turns it into None.
  long CollectionIndex(const XSI::CValueArray& items, const XSI::CValue& key) override {
    return engines::CollectionIndex(items, key);
  }

  // Straight to the log, without engines::LogMessage: this is the way print() output and flushed
  // partial lines take.
  void Log(const std::wstring& text, int severity) override {
    Parts().log().Message(text, severity);
  }
  const std::vector<xsisim::LogEntry>& LogEntries() override { return Parts().log().Entries(); }
  void ClearLog() override { Parts().log().Clear(); }
  void SetPreference(const std::wstring& key, const XSI::CValue& value) override {
    Parts().preferences().Set(key, value);
  }
  void SetInstalledLanguages(const std::vector<std::wstring>& languages) override {
    Parts().languages().SetInstalled(languages);
  }
  void NewScene() override { Parts().scene().New(); }
  std::shared_ptr<Object> Deref(const XSI::CRef& ref) override { return sim::Deref(ref); }
  // Null when the reference yields no custom property; the Python side turns that into an error
  // before it looks for a page.
  std::shared_ptr<PropertyObj> Property(const XSI::CRef& ref) override {
    return As<PropertyObj>(ref, XSI::siCustomPropertyID);
  }
  Page* OpenPage(const std::shared_ptr<PropertyObj>& property) override {
    return Parts().pages().Open(property);
  }
  // Null means that no page is open: a script's close() then does nothing, while set(), press()
  // and the reads raise an error. The Python side looks the page up again on every call and keeps
  // no Page pointer between calls.
  Page* FindPage(const PropertyObj& property) override { return Parts().pages().Find(property); }
  void ClosePage(Page& page) override { page.Close(); }
  XSI::CStatus SetOnPage(Page& page, const std::wstring& name, const XSI::CValue& value) override {
    return page.Set(name, value);
  }
  XSI::CStatus Press(Page& page, const std::wstring& button) override { return page.Press(button); }
  std::wstring Render(const Page& page) override { return RenderText(page, Parts().plugins()); }
  bool Shown(const Page& page, const std::wstring& name) override { return page.Shown(name); }
  bool ButtonEnabled(const Page& page, const std::wstring& name) override {
    return page.ButtonEnabled(name);
  }
  XSI::CValue Value(const Page& page, const std::wstring& name) override {
    return page.Value(name);
  }
  std::vector<std::vector<XSI::CValue>> GridValues(const Page& page,
                                                   const std::wstring& name) override {
    return page.GridValues(name);
  }
  int Redraws(const Page& page) override { return page.Redraws(); }

  // Asked as each Python run starts and as a nested one ends, so that a request made before the
  // run, or used up by the inner one, still stops the code.
  bool InterruptRequested() override { return interrupt::Requested(); }
};

// Where the module lies: beside the host library that this code is in.
std::string ModulePath() {
  Dl_info self{};
  std::string folder;
  // dladdr returns 0 on failure, unlike most calls of its kind. The folder then stays empty and
  // the path is the module's file name alone.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &self) != 0 && self.dli_fname) {
    folder = self.dli_fname;
    const std::string::size_type slash = folder.rfind('/');
    // The slash is kept, so the file name can be appended as it is: "/opt/host/libhost.so" has its
    // last slash at 9, and the first 10 characters give "/opt/host/".
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  return folder + kPythonModuleFile;
}

// Either module_ is set, or failure_ holds text, or neither has happened yet and the next run or
// call tries to open the module.
class LazyPython final : public ScriptEngine {
 public:
  std::wstring Language() const override { return L"Python"; }

  XSI::CScriptErrorDescriptor Run(const std::wstring& code) override {
    if (!Open()) return Failure();
    return module_->Run(code);
  }
  // Reads module_ without Open(), so listing functions does not load Python.
  std::vector<std::wstring> Functions() override {
    // Code that defined functions ran through the module: none before it.
    return module_ ? module_->Functions() : std::vector<std::wstring>();
  }
  XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value) override {
    if (!Open()) return Failure();
    return module_->Call(function, value);
  }

 private:
  // Opens the module once; a failure stays, and every run reports it.
  bool Open() {
    if (module_) return true;
    // The text doubles as the mark of a failed attempt, so each path below that returns false must
    // leave it non-empty.
    if (!failure_.empty()) return false;
    // RTLD_NOW makes a missing symbol fail here, with a message, and not in the middle of a
    // script. RTLD_LOCAL keeps the module's symbols out of the global scope; the engine later
    // makes libpython's global itself, before it starts the interpreter.
    const std::string path = ModulePath();
    // Never closed: the interpreter in it outlives any host reset.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // dlerror clears its message when read, so it is called once and the pointer kept.
      const char* why = dlerror();
      failure_ = L"cannot open the Python engine's module " + FromUtf8(path) + L": " +
                 FromUtf8(why ? why : "no reason given");
      return false;
    }
    // Found by its plain name because the module declares the function extern "C". The cast is
    // unchecked: the signature there must match PythonModuleEntry.
    auto entry = reinterpret_cast<PythonModuleEntry>(dlsym(library, kPythonModuleEntry));
    if (!entry) {
      failure_ = L"the Python engine's module " + FromUtf8(path) + L" has no " +
                 FromUtf8(kPythonModuleEntry) + L": it is not this host's";
      return false;
    }
    // Static because the module keeps this pointer for the life of the process, longer than a
    // LazyPython may live.
    static ModuleHost host;
    // The entry refuses a null host or a different version; the host is not null here, so null
    // means the version.
    module_ = entry(kPythonModuleVersion, &host);
    if (!module_) {
      failure_ = L"the Python engine's module " + FromUtf8(path) +
                 L" was built for another version of the host library";
      return false;
    }
    // Set once the engine exists; the poke itself does nothing while no Python code runs.
    interrupt::SetPoke(module_->Poke());
    return true;
  }
  XSI::CScriptErrorDescriptor Failure() const {
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                       (L"Python could not start: " + failure_).c_str());
  }

  // Not owned: it points to a static object inside the module, so it must not be deleted, and
  // every LazyPython shares that one engine and interpreter.
  PythonModule* module_ = nullptr;
  std::wstring failure_;
};

}  // namespace

std::shared_ptr<ScriptEngine> MakePythonEngine() { return std::make_shared<LazyPython>(); }

}  // namespace sim::engines
