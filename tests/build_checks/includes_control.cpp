// Must not build: the control interface is for programs that embed the host,
// not for plug-ins.
#include "xsi.h"
#include "xsisim/control.h"

XSIPLUGINCALLBACK XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& in_reg) {
  in_reg.PutName(L"BuildCheck");
  return XSI::CStatus::OK;
}
