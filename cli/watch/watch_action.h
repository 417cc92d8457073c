// xsisim watch FILE [CODE [LANGUAGE]]: a reload through Tovarin at each
// rebuild, in a supervised child host, with what changed since the last.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kWatchAbout[];
std::unique_ptr<Action> MakeWatchAction();

}  // namespace cli
