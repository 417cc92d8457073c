// The interface a script language's engine offers the simulated host.
#pragma once

#include <string>
#include <vector>

#include "xsi.h"

namespace sim {

class ScriptEngine {
 public:
  virtual ~ScriptEngine();
  // The language name a script asks for ("Python", "JScript").
  virtual std::wstring Language() const = 0;
  // Runs code; a failure is reported in the descriptor with the engine's
  // message. Must not throw.
  virtual XSI::CScriptErrorDescriptor Run(const std::wstring& code) = 0;
  // The functions that the code run so far defined at its top level, in
  // the order of their definitions. None for an engine that cannot tell.
  virtual std::vector<std::wstring> Functions();
  // Calls one of them with no arguments; its return value (empty for none)
  // in value. A failure is reported as Run reports one. Must not throw.
  virtual XSI::CScriptErrorDescriptor Call(const std::wstring& function, XSI::CValue& value);
  // The host resets. An engine that hands scripts objects of its own lets
  // them go here (the Active Scripting engines close); the embedded
  // interpreters keep their state.
  virtual void HostReset() {}
};

// Records what it was given and succeeds; stands in for languages that have
// no real engine here.
class RecordingEngine : public ScriptEngine {
 public:
  explicit RecordingEngine(std::wstring language) : language_(std::move(language)) {}
  std::wstring Language() const override { return language_; }
  XSI::CScriptErrorDescriptor Run(const std::wstring& code) override;

  struct Run_ {
    std::wstring language, code;
  };
  // Every run of any recording engine, oldest first; Host::Reset clears it.
  static std::vector<Run_>& Runs();

 private:
  std::wstring language_;
};

}  // namespace sim
