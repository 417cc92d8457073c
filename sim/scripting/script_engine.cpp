// The script-engine interface and the recording engine.
#include "scripting/script_engine.h"

namespace sim {

ScriptEngine::~ScriptEngine() = default;

// An engine that overrides this to list names must override Call too, since the default Call fails
// for every name.
std::vector<std::wstring> ScriptEngine::Functions() { return {}; }

XSI::CScriptErrorDescriptor ScriptEngine::Call(const std::wstring& function, XSI::CValue&) {
  // The out value is left untouched; Language() is virtual, so the message names the derived
  // engine.
  return XSI::CScriptErrorDescriptor(XSI::CStatus::Fail,
                                     (L"cannot call " + function + L": " + Language() +
                                      L" here runs code but does not call its functions")
                                         .c_str());
}

std::vector<RecordingEngine::Run_>& RecordingEngine::Runs() {
  // Made on first use and shared by every engine; a later Run may reallocate it, so don't keep
  // references to its elements.
  static std::vector<Run_> runs;
  return runs;
}

XSI::CScriptErrorDescriptor RecordingEngine::Run(const std::wstring& code) {
  Runs().push_back({language_, code});
  return XSI::CScriptErrorDescriptor();
}

}  // namespace sim
