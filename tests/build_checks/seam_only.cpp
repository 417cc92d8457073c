// Builds: a plug-in sees the seam, and that is all it needs. The host's own
// build settings stay the host's.
#include "xsi.h"

#if defined(TOVARIN_HAVE_PYTHON) || defined(TOVARIN_HAVE_DUKTAPE) || \
    defined(TOVARIN_HAVE_ACTIVESCRIPT) || defined(XSIHOST_BUILDING)
#error "a plug-in compiles with the host library's own build settings"
#endif

XSIPLUGINCALLBACK XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& in_reg) {
  in_reg.PutName(L"BuildCheck");
  return XSI::CStatus::OK;
}
