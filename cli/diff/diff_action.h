// xsisim diff OLD NEW: two builds of a plug-in compared as the scripts that
// call it meet them, each change compatible or breaking.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kDiffAbout[];
std::unique_ptr<Action> MakeDiffAction();

}  // namespace cli
