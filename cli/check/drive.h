// The check's drive, in the child host: every command run with its
// defaults and with boundary values of each argument's type, every property
// added twice with each instance's page opened, its parameters set through
// the page's own rules, its buttons pressed, the page closed and the
// property deleted. Each action is told to the supervisor before it starts
// (protocol::ActionBegins), so that a crash or hang names it, and as it ends
// (protocol::ActionEnds), with what it came to.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "xsisim/log_entry.h"

namespace XSI {
class Plugin;
}
namespace cli {

namespace shape {
struct Plugin;
}

struct DriveOptions {
  int level = 2;        // 2: the drive; 3 adds seeded random actions
  uint64_t seed = 0;    // every value not fixed by its type's boundaries comes from it
  double duration = 0;  // level 3: seconds of random actions per cycle
  std::vector<std::string> only, skip;  // items or item types (command, property)
  std::set<std::string> skipActions;    // actions' keys that took an earlier host down
};

// True when the options let the item of that type and name be driven.
bool Selected(const DriveOptions& options, const std::string& type, const std::string& name);

// Drives the loaded plug-in once, in that cycle. counts gets how many runs,
// instances, values, presses there were and how many the plug-in or the
// page refused.
void Drive(const XSI::Plugin& plugin, const shape::Plugin& shape, const DriveOptions& options,
           int cycle, nlohmann::json& counts);

// Each message the host logs, with whether plug-in code ran as it came: the
// drive tells the plug-in's refusals from the host's own errors by it.
void DriveLogged(const xsisim::LogEntry& entry, bool inPluginCode);
// True while an action of the drive runs: its messages are in its outcome,
// not printed.
bool Driving();

// A value's text as a finding shows it: quoted text, long text shortened.
std::string ShownValue(const std::string& text, bool quoted);

}  // namespace cli
