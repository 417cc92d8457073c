// Installed languages and the runs of script code.
#include "scripting/languages.h"

#include <functional>

#include "model/log.h"
#include "platform/guard.h"
#include "platform/text.h"
#include "scripting/interrupt.h"
#include "scripting/script_engine.h"

namespace sim {

Languages::Languages(Log& log, Nesting& nesting) : log_(log), nesting_(nesting) {}
Languages::~Languages() = default;

void Languages::AddEngine(std::shared_ptr<ScriptEngine> engine) {
  // A null engine is dropped here, so the loops over engines_ can dereference each entry
  // unchecked.
  if (engine) engines_.push_back(std::move(engine));
}

ScriptEngine* Languages::FindEngine(const std::wstring& language) const {
  // The match is exact in letter case, so names typed by users go through Spelled or Named first.
  // The first engine added wins: where two engines report "JScript", the later one is never
  // returned.
  for (const auto& engine : engines_)
    if (engine->Language() == language) return engine.get();
  return nullptr;
}

std::wstring Languages::Spelled(const std::wstring& language) const {
  for (const auto& engine : engines_)
    if (EqualNoCase(engine->Language(), language)) return engine->Language();
  return language;
}

std::vector<std::wstring> Languages::EngineLanguages() const {
  std::vector<std::wstring> out;
  for (const auto& engine : engines_) out.push_back(engine->Language());
  return out;
}

void Languages::PretendInstalled(const std::wstring& typed, bool installed) {
  const std::wstring language = Spelled(typed);
  // With restricted_ set, Installed reads allowed_ alone, so a pretend language has to enter both
  // sets to be seen. Removal differs too: unrestricted, a language with an engine stays installed
  // and gets its engine back; restricted, it disappears.
  if (installed) {
    pretend_.insert(language);
    if (restricted_) allowed_.insert(language);
  } else {
    pretend_.erase(language);
    allowed_.erase(language);
  }
}

void Languages::SetInstalled(const std::vector<std::wstring>& languages) {
  // From here Installed ignores the engine list, so an empty argument leaves no language
  // installed.
  restricted_ = true;
  allowed_.clear();
  pretend_.clear();
  for (const std::wstring& typed : languages) {
    // "python" is the Python engine's, not a language of its own to record.
    const std::wstring language = Spelled(typed);
    allowed_.insert(language);
    // Only names without an engine become pretend. As pretend_ was just cleared, a language that
    // was recorded until now runs in its real engine again if it is named here.
    if (!FindEngine(language)) pretend_.insert(language);
  }
}

std::vector<std::wstring> Languages::Installed() const {
  // The set sorts the names and merges a pretend language with the engine of the same spelling.
  std::set<std::wstring> names;
  if (restricted_) {
    names = allowed_;
  } else {
    names = pretend_;
    for (const auto& engine : engines_) names.insert(engine->Language());
  }
  return std::vector<std::wstring>(names.begin(), names.end());
}

std::wstring Languages::Named(const std::wstring& language) const {
  for (const std::wstring& name : Installed())
    if (EqualNoCase(name, language)) return name;
  return std::wstring();
}

bool Languages::IsInstalled(const std::wstring& language) const { return !Named(language).empty(); }

XSI::CScriptErrorDescriptor Languages::Run(const std::wstring& code, const std::wstring& asked) {
  return Running(asked, L"snippet", [&code](ScriptEngine& engine) { return engine.Run(code); });
}

XSI::CScriptErrorDescriptor Languages::Call(const std::wstring& function, const std::wstring& asked,
                                            XSI::CValue& value) {
  // Cleared first, so a call refused before it reaches an engine leaves no earlier value behind.
  value = XSI::CValue();
  // A crash or a timeout names the function that ran.
  const std::wstring what = L"function " + function;
  return Running(asked, what.c_str(),
                 [&](ScriptEngine& engine) { return engine.Call(function, value); });
}

std::vector<std::wstring> Languages::Functions(const std::wstring& asked) const {
  const std::wstring language = Named(asked);
  // A pretend language reports no functions even if an engine exists for it, since its code is
  // recorded.
  ScriptEngine* engine =
      language.empty() || pretend_.count(language) ? nullptr : FindEngine(language);
  return engine ? engine->Functions() : std::vector<std::wstring>();
}

// Run and Call both pass through here. The two refusals, for an unknown language and for nesting
// too deep, return before body is called and log their own message.
XSI::CScriptErrorDescriptor Languages::Running(
    const std::wstring& asked, const wchar_t* what,
    const std::function<XSI::CScriptErrorDescriptor(ScriptEngine&)>& body) {
  // Names match as the host's users type them: "python" is Python.
  const std::wstring language = Named(asked);
  if (language.empty()) {
    std::wstring installed;
    for (const std::wstring& name : Installed())
      installed += (installed.empty() ? L"" : L", ") + name;
    std::wstring message = L"Script language \"" + asked + L"\" is not installed. Installed: " +
                           (installed.empty() ? L"none" : installed) + L".";
    log_.Message(message, XSI::siErrorMsg);
    return XSI::CScriptErrorDescriptor(XSI::CStatus::InvalidArgument, message.c_str());
  }
  if (!nesting_.Enter()) {
    std::wstring message = L"Cannot run " + language + L" code: runs are nested " +
                           std::to_wstring(Nesting::kLimit) + L" deep, the host's limit.";
    log_.Message(message, XSI::siErrorMsg);
    return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail, message.c_str());
  }
  // Declared only after Enter succeeded, so a refused run doesn't call Leave. Locals are destroyed
  // in reverse order: script and running end before the nesting level is given back, on every way
  // out.
  struct Leave {
    Nesting& nesting;
    ~Leave() { nesting.Leave(); }
  } leave{nesting_};
  const interrupt::RunScope running;
  // Script code counts as plug-in code: a crash or a timeout names the run.
  const RunningCode script(RunningCode::Kind::Script, nullptr, nullptr, &language, what);
  XSI::CScriptErrorDescriptor result;
  // A pretend language's code is recorded, even where the build has an
  // engine for it.
  if (ScriptEngine* engine = pretend_.count(language) ? nullptr : FindEngine(language)) {
    result = body(*engine);
  } else {
    // The recorder lasts for this run only; Reset clears the recorded runs through the static
    // Runs().
    RecordingEngine recorder(language);
    result = body(recorder);
  }
  if (!result.GetStatus().Succeeded())
    log_.Message(language + L" error: " + result.GetDescription().GetWideString(), XSI::siErrorMsg);
  return result;
}

// The engines stay registered and are only told of the reset. Clearing exitRequested_ lets the
// next RequestExit set a status again.
void Languages::Reset() {
  exitRequested_ = false;
  exitStatus_ = 0;
  for (const auto& engine : engines_) engine->HostReset();
  pretend_.clear();
  restricted_ = false;
  allowed_.clear();
  RecordingEngine::Runs().clear();
}

}  // namespace sim
