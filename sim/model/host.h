// The simulated host: one application per process, as XSI is.
//
// Tests, the command-line host and the script engines drive it through this
// class; plug-ins reach it only through the seam (host/). Host::Get() gives
// the one instance; Reset() brings it back to a fresh start (no plug-ins, an
// empty scene, an empty log, default preferences) so tests don't leak state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/objects.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace sim {

class Page;
class ScriptEngine;

using LogEntry = xsisim::LogEntry;

// A command of the host's own ("InspectObj"): arguments in, status out.
using BuiltinCommand = std::function<XSI::CStatus(const XSI::CValueArray& args, XSI::CValue& out)>;

class XSIHOST_API Host {
 public:
  static Host& Get();

  // Unloads every plug-in, drops the scene, the log, the trace, preferences,
  // pretend languages and open pages, and restores the default folders.
  void Reset();

  // ---- Log ----
  void Log(const std::wstring& text, int severity);
  const std::vector<LogEntry>& LogEntries() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Called for every message as it is logged (the command-line host prints).
  void SetLogSink(std::function<void(const LogEntry&)> sink) { sink_ = std::move(sink); }

  // ---- Trace of seam calls (off by default) ----
  void EnableTrace(bool on) { tracing_ = on; }
  bool Tracing() const { return tracing_; }
  void Trace(const std::wstring& entry);
  const std::vector<std::wstring>& TraceEntries() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // ---- Plug-in manager ----
  // Loads a file; null with a logged reason when it cannot be loaded. Paths
  // here are file names: made absolute, collapsed and link-resolved, but no
  // variable is expanded (that is CUtils::ResolvePath's job).
  std::shared_ptr<PluginObj> LoadPlugin(const std::wstring& path);
  // Unloads the plug-in from that file (resolved; letter case ignored on
  // Windows): items' Term, then XSIUnloadPlugin, then the library. Fail when
  // none is loaded from it (a verbose message) or when a callback of that
  // plug-in is running (an error message).
  XSI::CStatus UnloadPlugin(const std::wstring& path);
  const std::vector<std::shared_ptr<PluginObj>>& Plugins() const { return plugins_; }
  std::shared_ptr<PluginObj> FindPluginByName(const std::wstring& name) const;
  std::shared_ptr<PluginObj> FindPluginByFile(const std::wstring& path) const;
  // The same for a path that is already canonical (see CanonicalPath).
  std::shared_ptr<PluginObj> FindPluginByResolvedFile(const std::wstring& file) const;
  // True when the item's plug-in exports "<item>_<callback>".
  bool HasCallback(const PluginItemObj& item, const std::wstring& callback) const;
  // Calls a plug-in item's callback ("<item>_<name>") with a context; OK
  // when the plug-in does not export it, Fail when its code throws.
  XSI::CStatus CallItem(PluginItemObj& item, const std::wstring& callback,
                        const std::shared_ptr<ContextObj>& context);

  // ---- Commands ----
  void RegisterBuiltin(const std::wstring& name, BuiltinCommand command);
  // By name or scripting name; missing arguments take their defaults. When
  // opened is given, the properties whose pages "InspectObj" opens during
  // the run (nested runs included) are added to it.
  XSI::CStatus ExecuteCommand(const std::wstring& name, const XSI::CValueArray& args,
                              XSI::CValue& out, std::vector<XSI::CRef>* opened = nullptr);
  // Where "InspectObj" reports the pages it opens, null outside a run that
  // asked for it.
  std::vector<XSI::CRef>* InspectReport() const { return inspectReport_; }
  // Every registered command of the loaded plug-ins.
  std::vector<std::shared_ptr<CommandObj>> Commands() const;
  std::shared_ptr<CommandObj> FindCommand(const std::wstring& name) const;
  // The plug-in item that registered a property type, null when none is loaded.
  std::shared_ptr<PluginItemObj> FindPropertyType(const std::wstring& type) const;

  // ---- Scene ----
  std::shared_ptr<ModelObj> SceneRoot() const { return root_; }
  // Drops every property of the old scene.
  void NewScene();
  // Makes an instance of a registered property type on owner and calls its
  // _Define; null (logged) when the type is unknown.
  std::shared_ptr<PropertyObj> AddProperty(SceneItemObj& owner, const std::wstring& type,
                                           const std::wstring& name);
  // Removes a property from the scene; references to it turn invalid.
  bool DeleteProperty(const std::shared_ptr<PropertyObj>& property);

  // ---- Pages ----
  // The page of a property, opened by "InspectObj" or by a test. The host
  // keeps one page per property while it is open.
  Page* OpenPage(const std::shared_ptr<PropertyObj>& property);
  Page* FindPage(const PropertyObj& property);
  void ClosePage(const PropertyObj& property);

  // ---- Preferences ----
  void SetPreference(const std::wstring& key, const XSI::CValue& value);
  // False (and value untouched) when not set.
  bool GetPreference(const std::wstring& key, XSI::CValue& value) const;
  void ClearPreference(const std::wstring& key);

  // ---- Script languages ----
  // Engines are kept for the life of the process: their interpreters persist.
  void AddEngine(std::shared_ptr<ScriptEngine> engine);
  ScriptEngine* FindEngine(const std::wstring& language) const;
  // The languages that have a real engine.
  std::vector<std::wstring> EngineLanguages() const;
  // Languages with no engine that a test or the command line says are there;
  // the recording engine runs their code.
  void PretendInstalled(const std::wstring& language, bool installed);
  // Replaces the set of installed languages: languages not named are hidden.
  void SetInstalledLanguages(const std::vector<std::wstring>& languages);
  bool IsLanguageInstalled(const std::wstring& language) const;
  XSI::CScriptErrorDescriptor RunScript(const std::wstring& code, const std::wstring& language);

  // ---- Folders ----
  std::wstring InstallationPath(XSI::siInstallationPath kind) const;
  void SetInstallationPath(XSI::siInstallationPath kind, const std::wstring& path);

  std::shared_ptr<ApplicationObj> ApplicationObject() const { return app_; }
  std::shared_ptr<PreferencesObj> PreferencesObject() const { return prefsObj_; }

 private:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  void DefaultFolders();

  std::vector<LogEntry> log_;
  std::function<void(const LogEntry&)> sink_;
  bool tracing_ = false;
  std::vector<std::wstring> trace_;

  std::vector<std::shared_ptr<PluginObj>> plugins_;
  std::map<std::wstring, BuiltinCommand> builtins_;
  std::shared_ptr<ModelObj> root_;
  std::map<const PropertyObj*, std::unique_ptr<Page>> pages_;
  std::vector<XSI::CRef>* inspectReport_ = nullptr;

  std::map<std::wstring, XSI::CValue> prefs_;
  std::vector<std::shared_ptr<ScriptEngine>> engines_;
  std::set<std::wstring> pretend_;
  bool restricted_ = false;         // SetInstalledLanguages was called
  std::set<std::wstring> allowed_;  // the languages it named
  std::map<int, std::wstring> folders_;

  std::shared_ptr<ApplicationObj> app_;
  std::shared_ptr<PreferencesObj> prefsObj_;
};

// Shorthand for tracing a seam call when the trace is on.
#define SIM_TRACE(...)                                                       \
  do {                                                                       \
    if (::sim::Host::Get().Tracing()) ::sim::Host::Get().Trace(__VA_ARGS__); \
  } while (0)

}  // namespace sim
