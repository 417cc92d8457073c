// The Host: builds the components, wires the host's own commands and
// engines, and brings everything back to a fresh start.
#include "host/host.h"

#include "scripting/engines.h"

namespace sim {

Host& Host::Get() {
  // Never destroyed: plug-ins may still be loaded when the process exits,
  // and their libraries must not be closed under static destructors.
  static Host* host = new Host;
  return *host;
}

Host::Host() {
  prefsObj_->parent = app_;
  // Pages of a property type close before the plug-in that registered it
  // unloads, so no page event reaches code that is about to go.
  plugins_.BeforePropertyTypeUnloads(
      [this](const std::wstring& type) { pages_.CloseOfType(type); });
  RegisterPageCommands(commands_, pages_, log_);
  RegisterBuiltinEngines(
      HostParts(log_, preferences_, languages_, plugins_, commands_, scene_, pages_));
}

Host::~Host() = default;

void Host::Reset() {
  pages_.Reset();
  plugins_.UnloadAll();
  plugins_.LoadPrivateCopies(false);
  scene_.New();
  log_.Reset();
  preferences_.Reset();
  languages_.Reset();
  folders_.Reset();
  fileNames_.Clear();
}

}  // namespace sim
