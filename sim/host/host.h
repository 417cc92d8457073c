// The simulated host: one application per process, as XSI is.
//
// Host owns the components and hands each the others it works with; none of
// them looks the host up. Host::Get() is for the entry points only: the
// seam's wrappers (called by plug-ins) and the control interface (called by
// the embedding program). The script engines' bindings reach the components
// the host handed them as it registered them (scripting/engines.h).
#pragma once

#include <memory>

#include "model/commands.h"
#include "model/log.h"
#include "model/objects.h"
#include "model/pages.h"
#include "model/plugin_manager.h"
#include "model/scene.h"
#include "model/settings.h"
#include "scripting/languages.h"

namespace sim {

class Host {
 public:
  static Host& Get();

  // Unloads every plug-in, drops the scene, the log, the trace, preferences,
  // pretend languages and pages, and restores the default folders.
  void Reset();

  Log& log() { return log_; }
  Preferences& preferences() { return preferences_; }
  Folders& folders() { return folders_; }
  Languages& languages() { return languages_; }
  PluginManager& plugins() { return plugins_; }
  Commands& commands() { return commands_; }
  Scene& scene() { return scene_; }
  Pages& pages() { return pages_; }
  FileNames& fileNames() { return fileNames_; }

  std::shared_ptr<ApplicationObj> ApplicationObject() const { return app_; }
  std::shared_ptr<PreferencesObj> PreferencesObject() const { return prefsObj_; }

 private:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::shared_ptr<ApplicationObj> app_ = std::make_shared<ApplicationObj>();
  std::shared_ptr<PreferencesObj> prefsObj_ = std::make_shared<PreferencesObj>();
  // Each component is declared after the ones it keeps references to, so
  // none is handed a component that does not exist yet.
  Log log_;
  Nesting nesting_;
  Preferences preferences_;
  Folders folders_;
  FileNames fileNames_;
  Languages languages_{log_, nesting_};
  PluginManager plugins_{log_, fileNames_, folders_, app_};
  Pages pages_{log_, plugins_};
  Commands commands_{log_, nesting_, plugins_};
  Scene scene_{log_, plugins_, pages_};
};

}  // namespace sim
