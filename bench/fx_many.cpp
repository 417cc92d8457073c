// fx_many: one of many plug-ins loaded side by side. FX_MANY_INDEX (0 when
// unset) names it as it loads: the plug-in Many<i> with the command
// Many<i>Cmd and the property Many<i>Prop. Copies of the file under other
// names load as other plug-ins.
#include <cstdlib>
#include <string>

#include "xsi.h"

using namespace XSI;

XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  const char* text = std::getenv("FX_MANY_INDEX");
  const std::wstring name = L"Many" + std::to_wstring(text ? std::strtol(text, nullptr, 10) : 0);
  in_reg.PutAuthor(L"bench");
  in_reg.PutName(name.c_str());
  in_reg.PutVersion(1, 0);
  in_reg.RegisterCommand((name + L"Cmd").c_str(), (name + L"Cmd").c_str());
  in_reg.RegisterProperty((name + L"Prop").c_str());
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar&) { return CStatus::OK; }
