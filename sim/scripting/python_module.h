// The Python engine as a module of its own, libxsihost-python.so beside the
// host library, which the host opens the first time Python code runs: a
// host that runs no Python maps neither libpython nor what it needs.
//
// This is everything the host library and the module share. Each side
// reaches the other through an abstract class only (PythonHost, made by the
// host; PythonModule, made by the module), so that no symbol of the host's
// internals has to leave the library; the module imports the seam's values
// (XSI::) as plug-ins do, and exports one C function.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scripting/interrupt.h"
#include "xsi.h"
#include "xsisim/log_entry.h"

namespace sim {

struct CommandObj;
struct Object;
struct PropertyObj;
class Page;

// What the module's bindings reach of the host: the Application object
// (scripting/bridge.h, whose functions these are, ScriptError included) and
// the host's controls for scripts (Python's sim module).
class PythonHost {
 public:
  // ---- Application and its objects (bridge.h) ----
  virtual void LogMessage(const std::wstring& text, int severity) = 0;
  virtual void RequestExit(int status) = 0;
  virtual XSI::CValue RunCommand(const std::wstring& name, const XSI::CValueArray& args) = 0;
  virtual std::shared_ptr<CommandObj> CommandNamed(const std::wstring& name) = 0;
  virtual bool IsCommand(const std::wstring& name) = 0;
  // The host's words for a name that is no command, with its near miss.
  virtual std::wstring UnknownCommandText(const std::wstring& name) = 0;
  virtual std::vector<std::wstring> CommandNames() = 0;
  virtual long ArgumentIndex(const CommandObj& command, const std::wstring& argument) = 0;
  virtual XSI::CRef LoadPlugin(const std::wstring& path) = 0;
  virtual bool UnloadPlugin(const std::wstring& path) = 0;
  virtual XSI::CValueArray Plugins() = 0;
  virtual XSI::CRef ActiveSceneRoot() = 0;
  virtual XSI::CRef AddProperty(const XSI::CRef& owner, const std::wstring& type, bool branch,
                                const std::wstring& name) = 0;
  virtual std::wstring ClassName(const XSI::CRef& ref) = 0;
  virtual bool IsSceneItem(const XSI::CRef& ref) = 0;
  virtual const std::vector<std::wstring>& FieldNames(const XSI::CRef& ref) = 0;
  virtual bool ReadField(const XSI::CRef& ref, const std::wstring& field, XSI::CValue& out) = 0;
  virtual bool WriteField(const XSI::CRef& ref, const std::wstring& field,
                          const XSI::CValue& value) = 0;
  virtual bool IsCollectionField(const XSI::CRef& ref, const std::wstring& field) = 0;
  virtual long CollectionIndex(const XSI::CValueArray& items, const XSI::CValue& key) = 0;

  // ---- The host's controls for scripts ----
  // A message in the host log as the host writes one (print() goes here).
  virtual void Log(const std::wstring& text, int severity) = 0;
  virtual const std::vector<xsisim::LogEntry>& LogEntries() = 0;
  virtual void ClearLog() = 0;
  virtual void SetPreference(const std::wstring& key, const XSI::CValue& value) = 0;
  virtual void SetInstalledLanguages(const std::vector<std::wstring>& languages) = 0;
  virtual void NewScene() = 0;
  // The object behind a reference (model/objects.h), null when it is gone.
  virtual std::shared_ptr<Object> Deref(const XSI::CRef& ref) = 0;
  // The custom property behind a reference, null when it is none (or gone).
  virtual std::shared_ptr<PropertyObj> Property(const XSI::CRef& ref) = 0;
  virtual Page* OpenPage(const std::shared_ptr<PropertyObj>& property) = 0;
  virtual Page* FindPage(const PropertyObj& property) = 0;
  // ---- A page's driver (model/page.h) ----
  virtual void ClosePage(Page& page) = 0;
  virtual XSI::CStatus SetOnPage(Page& page, const std::wstring& name,
                                 const XSI::CValue& value) = 0;
  virtual XSI::CStatus Press(Page& page, const std::wstring& button) = 0;
  virtual std::wstring Render(const Page& page) = 0;
  virtual bool Shown(const Page& page, const std::wstring& name) = 0;
  virtual bool ButtonEnabled(const Page& page, const std::wstring& name) = 0;
  virtual XSI::CValue Value(const Page& page, const std::wstring& name) = 0;
  virtual std::vector<std::vector<XSI::CValue>> GridValues(const Page& page,
                                                           const std::wstring& name) = 0;
  virtual int Redraws(const Page& page) = 0;

  // ---- Interrupts (interrupt.h) ----
  virtual bool InterruptRequested() = 0;

 protected:
  ~PythonHost() = default;
};

// The engine the module makes: the ScriptEngine the host registers as
// "Python" hands its runs on to it. It lives as long as the process, as the
// interpreter does; the module is never closed.
class PythonModule {
 public:
  virtual XSI::CScriptErrorDescriptor Run(const std::wstring& code) = 0;
  virtual std::vector<std::wstring> Functions() = 0;
  virtual XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value) = 0;
  // The interrupt request's poke (interrupt::SetPoke), async-signal-safe.
  virtual interrupt::Poke Poke() = 0;

 protected:
  ~PythonModule() = default;
};

// The file's name, looked for in the folder of the host library.
constexpr const char* kPythonModuleFile = "libxsihost-python.so";
// The one function the module exports:
//   extern "C" sim::PythonModule* xsihost_python_module(int version, sim::PythonHost* host);
// null when the module was built against another version of this boundary.
constexpr const char* kPythonModuleEntry = "xsihost_python_module";
using PythonModuleEntry = PythonModule* (*)(int version, PythonHost* host);
// Changes with any change to the classes above.
constexpr int kPythonModuleVersion = 2;

}  // namespace sim
