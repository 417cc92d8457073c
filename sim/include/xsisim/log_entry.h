// One message of the simulated host's log, as the control interface hands
// it out (xsisim/control.h) and as the host keeps it.
#pragma once

#include <string>

namespace xsisim {

struct LogEntry {
  std::wstring text;
  int severity;  // an XSI::siSeverityType
};

}  // namespace xsisim
