// Crash and timeout reports in the Windows build.
#include <windows.h>

#include "platform/guard.h"
#include "platform/guard_frames.h"

namespace sim {

bool EnableCrashReports(const std::wstring&) { return false; }

void SetCallTimeout(double) {}

}  // namespace sim
