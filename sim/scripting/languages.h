// The script languages the host runs code in: real engines, and languages a
// test or the command line says are installed, whose code is recorded.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xsi.h"

namespace sim {

class Log;
class Nesting;
class ScriptEngine;

class Languages {
 public:
  Languages(Log& log, Nesting& nesting);
  ~Languages();
  Languages(const Languages&) = delete;
  Languages& operator=(const Languages&) = delete;

  // Engines are kept for the life of the process: their interpreters persist.
  void AddEngine(std::shared_ptr<ScriptEngine> engine);
  ScriptEngine* FindEngine(const std::wstring& language) const;
  std::vector<std::wstring> EngineLanguages() const;

  // A language that counts as installed with the recording engine running
  // its code, in place of the build's engine for it if there is one.
  void PretendInstalled(const std::wstring& language, bool installed);
  // Replaces the set of installed languages: languages not named are hidden.
  void SetInstalled(const std::vector<std::wstring>& languages);
  // Letter case aside, as the host's users type names.
  bool IsInstalled(const std::wstring& language) const;
  // The installed languages, sorted.
  std::vector<std::wstring> Installed() const;
  // Runs code; a failure is logged with the engine's message.
  XSI::CScriptErrorDescriptor Run(const std::wstring& code, const std::wstring& language);
  // Calls a function that code run so far defined, with no arguments, as a
  // run is made (bounded, interruptible, named by a crash report); its
  // return value in value. A failure is logged as a run's is.
  XSI::CScriptErrorDescriptor Call(const std::wstring& function, const std::wstring& language,
                                   XSI::CValue& value);
  // The functions code run so far in that language defined at its top
  // level, in the order of their definitions; none for a language without
  // an engine here.
  std::vector<std::wstring> Functions(const std::wstring& language) const;

  // A script asked the program that embeds the host to end (Python's
  // sys.exit) with that status; the first request stands.
  void RequestExit(int status) {
    if (!exitRequested_) exitStatus_ = status;
    exitRequested_ = true;
  }
  bool ExitRequested(int& status) const {
    if (exitRequested_) status = exitStatus_;
    return exitRequested_;
  }

  // Every engine installed again, no pretend languages, no recorded runs, no
  // exit asked for.
  void Reset();

 private:
  // The engine's own spelling of a name typed in any letter case; the name
  // as typed when no engine has it.
  std::wstring Spelled(const std::wstring& language) const;
  // The installed language of that name, letter case aside; empty when none.
  std::wstring Named(const std::wstring& language) const;
  // A run of body in the language's engine (what names it in a report).
  XSI::CScriptErrorDescriptor Running(
      const std::wstring& language, const wchar_t* what,
      const std::function<XSI::CScriptErrorDescriptor(ScriptEngine&)>& body);

  Log& log_;
  Nesting& nesting_;
  std::vector<std::shared_ptr<ScriptEngine>> engines_;
  std::set<std::wstring> pretend_;
  bool exitRequested_ = false;
  int exitStatus_ = 0;
  bool restricted_ = false;         // SetInstalled was called
  std::set<std::wstring> allowed_;  // the languages it named
};

}  // namespace sim
