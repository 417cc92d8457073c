// The Host singleton: log, trace, preferences, languages, folders, reset.
#include "model/host.h"

#include <algorithm>
#include <cstdlib>

#include "model/internal.h"
#include "pages/page.h"
#include "scripting/script_engine.h"

namespace sim {

namespace {
// A variable that is set but empty counts as unset, so the fallback is used for it too.
std::wstring EnvOr(const char* name, const std::wstring& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? FromUtf8(value) : fallback;
}
}  // namespace

Host& Host::Get() {
  // Never destroyed: plug-ins may still be loaded when the process exits,
  // and their libraries must not be closed under static destructors.
  static Host* host = new Host;
  return *host;
}

Host::Host()
    : root_(std::make_shared<ModelObj>()),
      app_(std::make_shared<ApplicationObj>()),
      prefsObj_(std::make_shared<PreferencesObj>()) {
  // The parent link is weak, so app_ must own the application for as long as this link is to
  // resolve. With it FullName() gives "Application.Preferences".
  prefsObj_->parent = app_;
  DefaultFolders();
  RegisterSceneBuiltins(*this);
  RegisterBuiltinEngines(*this);
}

Host::~Host() = default;

void Host::DefaultFolders() {
  // Drops whatever SetInstallationPath() changed. The environment is read again on each call, so a
  // variable changed between two resets takes effect at the next one.
  folders_.clear();
#if defined(_WIN32)
  const std::wstring home = EnvOr("USERPROFILE", L"C:\\Users\\Default");
  folders_[XSI::siFactoryPath] = EnvOr("XSISIM_FACTORY", L"C:\\Program Files\\XSI");
  folders_[XSI::siUserPath] = EnvOr("XSISIM_USER", home + L"\\XSISim");
#else
  const std::wstring home = EnvOr("HOME", L"/tmp");
  folders_[XSI::siFactoryPath] = EnvOr("XSISIM_FACTORY", L"/opt/xsisim");
  folders_[XSI::siUserPath] = EnvOr("XSISIM_USER", home + L"/.xsisim");
#endif
  folders_[XSI::siWorkgroupPath] = EnvOr("XSISIM_WORKGROUP", L"");
}

void Host::Reset() {
  // Pages are keyed by raw property pointers, so they go before NewScene() drops the properties.
  pages_.clear();
  // Unload the newest first, as a host shutting down would.
  while (!plugins_.empty()) {
    // Holding a shared_ptr here keeps the object and its filename alive during the call, even once
    // plugins_ lets go of it.
    std::shared_ptr<PluginObj> last = plugins_.back();
    // The loop ends only if each pass shortens plugins_, so an entry whose unload fails is removed
    // by hand.
    if (!UnloadPlugin(last->filename).Succeeded()) {
      // Only a running callback refuses; a reset from inside one is a test bug.
      plugins_.pop_back();
    }
  }
  NewScene();
  // Cleared after the unloads and NewScene(), so messages logged by those steps go too. The sink,
  // the engines and the built-in commands survive a reset.
  log_.clear();
  trace_.clear();
  tracing_ = false;
  prefs_.clear();
  pretend_.clear();
  restricted_ = false;
  allowed_.clear();
  RecordingEngine::Runs().clear();
  DefaultFolders();
}

void Host::Log(const std::wstring& text, int severity) {
  log_.push_back({text, severity});
  // The entry is stored first, so a sink that reads LogEntries() already finds the message there.
  if (sink_) sink_(log_.back());
}

void Host::Trace(const std::wstring& entry) {
  if (tracing_) trace_.push_back(entry);
}

// ---- Preferences ----

void Host::SetPreference(const std::wstring& key, const XSI::CValue& value) { prefs_[key] = value; }

bool Host::GetPreference(const std::wstring& key, XSI::CValue& value) const {
  // Uses find() because operator[] would add an empty preference for a missing key, and cannot be
  // called from a const method.
  auto it = prefs_.find(key);
  if (it == prefs_.end()) return false;
  value = it->second;
  return true;
}

void Host::ClearPreference(const std::wstring& key) { prefs_.erase(key); }

// ---- Script languages ----

void Host::AddEngine(std::shared_ptr<ScriptEngine> engine) {
  if (engine) engines_.push_back(std::move(engine));
}

ScriptEngine* Host::FindEngine(const std::wstring& language) const {
  // The comparison is exact, letter case included, and the engine added first wins when two report
  // the same language.
  for (const auto& engine : engines_)
    if (engine->Language() == language) return engine.get();
  return nullptr;
}

std::vector<std::wstring> Host::EngineLanguages() const {
  std::vector<std::wstring> out;
  for (const auto& engine : engines_) out.push_back(engine->Language());
  return out;
}

void Host::PretendInstalled(const std::wstring& language, bool installed) {
  if (installed) {
    pretend_.insert(language);
    // Under a restriction IsLanguageInstalled() looks at allowed_ alone, so the language has to be
    // entered there as well.
    if (restricted_) allowed_.insert(language);
  } else {
    pretend_.erase(language);
    // Without a restriction, a language with a real engine stays installed after this, since
    // FindEngine() still finds it. SetInstalledLanguages() can hide it.
    allowed_.erase(language);
  }
}

void Host::SetInstalledLanguages(const std::vector<std::wstring>& languages) {
  restricted_ = true;
  // An empty list is valid and hides every language, even those with an engine.
  allowed_ = std::set<std::wstring>(languages.begin(), languages.end());
  pretend_.clear();
  for (const std::wstring& language : languages)
    if (!FindEngine(language)) pretend_.insert(language);
}

bool Host::IsLanguageInstalled(const std::wstring& language) const {
  if (restricted_) return allowed_.count(language) > 0;
  return FindEngine(language) != nullptr || pretend_.count(language) > 0;
}

XSI::CScriptErrorDescriptor Host::RunScript(const std::wstring& code,
                                            const std::wstring& language) {
  if (!IsLanguageInstalled(language)) {
    std::wstring message = L"Script language \"" + language + L"\" is not installed.";
    Log(message, XSI::siErrorMsg);
    return XSI::CScriptErrorDescriptor(XSI::CStatus::InvalidArgument, message.c_str());
  }
  XSI::CScriptErrorDescriptor result;
  if (ScriptEngine* engine = FindEngine(language)) {
    result = engine->Run(code);
  } else {
    // Reached only for a language that counts as installed but has no engine. The recorder lasts
    // for this one run.
    RecordingEngine recorder(language);
    result = recorder.Run(code);
  }
  // Covers both paths above: a failure is logged here and still returned to the caller.
  if (!result.GetStatus().Succeeded())
    Log(language + L" error: " + result.GetDescription().GetWideString(), XSI::siErrorMsg);
  return result;
}

// ---- Folders ----

std::wstring Host::InstallationPath(XSI::siInstallationPath kind) const {
  auto it = folders_.find(kind);
  // A kind without an entry yields an empty string, and the lookup does not add one.
  return it == folders_.end() ? std::wstring() : it->second;
}

void Host::SetInstallationPath(XSI::siInstallationPath kind, const std::wstring& path) {
  folders_[kind] = path;
}

}  // namespace sim
