// The script-engine interface and the recording engine.
#include "scripting/script_engine.h"

namespace sim {

ScriptEngine::~ScriptEngine() = default;

std::vector<RecordingEngine::Run_>& RecordingEngine::Runs() {
  static std::vector<Run_> runs;
  return runs;
}

XSI::CScriptErrorDescriptor RecordingEngine::Run(const std::wstring& code) {
  Runs().push_back({language_, code});
  return XSI::CScriptErrorDescriptor();
}

}  // namespace sim
