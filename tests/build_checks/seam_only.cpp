// Builds: a plug-in sees the seam, and that is all it needs.
#include "xsi.h"

XSIPLUGINCALLBACK XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& in_reg) {
  in_reg.PutName(L"BuildCheck");
  return XSI::CStatus::OK;
}
