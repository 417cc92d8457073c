// Tovarin's library entry points: the plug-in's identity and its two items.
#include "xsi.h"

using namespace XSI;

XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"Fennick Tools");
  in_reg.PutName(L"Tovarin");
  in_reg.PutEmail(L"tovarin@fennick-tools.org");
  in_reg.PutURL(L"https://fennick-tools.org/tovarin");
  in_reg.PutVersion(1, 2);
  in_reg.PutCategories(CString());
  in_reg.PutHelp(CString());

  PluginItem command = in_reg.RegisterCommand(L"TovarinCmd", L"Tovarin");
  command.PutCategories(L"Fennick|Utils");

  in_reg.RegisterProperty(L"TovarinProp");
  return CStatus::OK;
}

// Nothing is held at library level, so there is nothing to release.
XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar& /*in_reg*/) { return CStatus::OK; }
