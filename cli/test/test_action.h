// xsisim test PATH...: a plug-in's own tests in script, each case in a fresh
// supervised child host, with golden files and JUnit.
#pragma once

#include <memory>

#include "action/action.h"

namespace cli {

extern const char kTestAbout[];
std::unique_ptr<Action> MakeTestAction();

}  // namespace cli
