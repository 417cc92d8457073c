// xsisim plugins: the loaded plug-ins and their items.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kPluginsAbout[];
std::unique_ptr<Action> MakePluginsAction();

}  // namespace cli
