// xsisim page [TYPE]: a property page opened as a user opens it and worked
// from text lines, drawn to a file or a screenshot, or served live to a
// browser.
#pragma once

#include <memory>

#include "action/action.h"
#include "action/live_page.h"

namespace cli {

extern const char kPageAbout[];
std::unique_ptr<Action> MakePageAction();
// The live page's parts, for another action that serves a page of its own
// host (watch --serve).
LiveParts LivePageParts();

}  // namespace cli
