// xsisim check FILE [CODE [LANGUAGE]]: does a plug-in reload cleanly? The
// cycles run in a supervised child host; the findings come after.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kCheckAbout[];
std::unique_ptr<Action> MakeCheckAction();

}  // namespace cli
