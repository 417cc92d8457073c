// The script engines built into the host, behind the ScriptEngine interface.
#pragma once

#include <memory>
#include <string>

#include "scripting/script_engine.h"

namespace sim::engines {

#if defined(TOVARIN_HAVE_PYTHON)
// Embedded CPython as "Python". The interpreter starts on the first run and
// lives as long as the process.
std::shared_ptr<ScriptEngine> MakePythonEngine();
#endif

#if defined(TOVARIN_HAVE_DUKTAPE)
// Duktape as "JScript": one heap for the process, made on the first run.
std::shared_ptr<ScriptEngine> MakeDuktapeEngine();
#endif

#if defined(TOVARIN_HAVE_ACTIVESCRIPT)
// The system's Active Scripting engine of that name ("JScript",
// "VBScript"), made on the first run and closed when the host resets.
std::shared_ptr<ScriptEngine> MakeActiveScriptEngine(const std::wstring& language);
// The COM objects those engines made for scripts that are still alive.
long ActiveScriptObjectsAlive();
#endif

}  // namespace sim::engines
