// xsisim watch FILE [CODE [LANGUAGE]]: a reload through Tovarin at each
// rebuild, in a supervised child host, with what changed since the last.
#pragma once

#include <memory>

#include "action/action.h"
#include "action/live_page.h"

namespace cli {

extern const char kWatchAbout[];
// live: the page action's live page, for --serve.
std::unique_ptr<Action> MakeWatchAction(const LiveParts& live);

}  // namespace cli
