// Must not build: the host's own headers are not on a plug-in's include path.
#include "model/plugin_manager.h"
#include "xsi.h"

XSIPLUGINCALLBACK XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& in_reg) {
  in_reg.PutName(L"BuildCheck");
  return XSI::CStatus::OK;
}
