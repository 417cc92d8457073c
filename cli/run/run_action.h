// xsisim run COMMAND [ARG...]: one command, its arguments typed as written,
// its return value printed.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kRunAbout[];
std::unique_ptr<Action> MakeRunAction();

}  // namespace cli
