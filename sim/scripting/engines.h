// The script engines built into the host, behind the ScriptEngine interface,
// and the host's components their bindings reach.
#pragma once

#include <memory>
#include <string>

#include "scripting/script_engine.h"

namespace sim {

class Commands;
class Languages;
class Log;
class Pages;
class PluginManager;
class Preferences;
class Scene;

// What scripts reach of the host: the components the engines' bindings call
// (the Application object, the host's controls for scripts). The host hands
// them over as it registers its engines, so the engines never look the host
// up; the host lives as long as the process, and so do they.
class HostParts {
 public:
  HostParts(Log& log, Preferences& preferences, Languages& languages, PluginManager& plugins,
            Commands& commands, Scene& scene, Pages& pages)
      : log_(&log),
        preferences_(&preferences),
        languages_(&languages),
        plugins_(&plugins),
        commands_(&commands),
        scene_(&scene),
        pages_(&pages) {}

  Log& log() const { return *log_; }
  Preferences& preferences() const { return *preferences_; }
  Languages& languages() const { return *languages_; }
  PluginManager& plugins() const { return *plugins_; }
  Commands& commands() const { return *commands_; }
  Scene& scene() const { return *scene_; }
  Pages& pages() const { return *pages_; }

 private:
  Log* log_;
  Preferences* preferences_;
  Languages* languages_;
  PluginManager* plugins_;
  Commands* commands_;
  Scene* scene_;
  Pages* pages_;
};

// Registers the script engines built into this host (none when the build
// has no Python or Duktape, or no Active Scripting on Windows) and keeps the
// parts their bindings reach.
void RegisterBuiltinEngines(const HostParts& parts);

namespace engines {

// The parts RegisterBuiltinEngines was given; only engines call it, and only
// while they run code, which needs a host that registered them.
const HostParts& Parts();

#if defined(TOVARIN_HAVE_PYTHON)
// Embedded CPython as "Python". Its module (python_module.h) is opened and
// the interpreter started on the first run; both live as long as the process.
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

}  // namespace engines
}  // namespace sim
