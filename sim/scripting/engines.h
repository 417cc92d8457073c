// The script engines built into the host, behind the ScriptEngine interface.
#pragma once

#include <memory>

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

}  // namespace sim::engines
