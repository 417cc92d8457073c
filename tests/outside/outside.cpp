// A user's first plug-in: one command that greets.
#include <xsi.h>

using namespace XSI;

// Registers one command with the host at load and logs a greeting whenever that command runs.
XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"A User");
  in_reg.PutName(L"Outside");
  in_reg.PutVersion(1, 0);
  // The host looks up the callback as the first name plus _Execute, letter case included, so
  // rename both together.
  in_reg.RegisterCommand(L"OutsideGreet", L"OutsideGreet");
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar&) { return CStatus::OK; }

XSIPLUGINCALLBACK CStatus OutsideGreet_Execute(CRef&) {
  Application().LogMessage(L"outside: hello from a plug-in built outside the tree");
  return CStatus::OK;
}
