// MyPlugin: the start of a plug-in. One command that returns a value, one
// property with a parameter and a page, and every callback the host calls,
// each with the names the host uses. Rename "MyPlugin", "MyCommand" and
// "MyProperty" (the callbacks are found by item name, "_", callback name).
#include <string>

#include <xsi.h>

using namespace XSI;

// ---- The plug-in --------------------------------------------------------------

// The host calls this once as it loads the file; everything is registered
// here, through the registrar.
XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"Your Name");
  in_reg.PutName(L"MyPlugin");
  in_reg.PutVersion(1, 0);
  in_reg.RegisterCommand(L"MyCommand", L"MyCommand");
  in_reg.RegisterProperty(L"MyProperty");
  return CStatus::OK;
}

// The host calls this as it unloads the file, after each item's _Term.
XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar& in_reg) {
  Application().LogMessage(in_reg.GetName() + L" is unloaded.", siVerboseMsg);
  return CStatus::OK;
}

// ---- MyCommand ------------------------------------------------------------------

// Declares the command: its return value and its arguments with defaults.
XSIPLUGINCALLBACK CStatus MyCommand_Init(CRef& in_ctxt) {
  Command cmd(Context(in_ctxt).GetSource());
  cmd.EnableReturnValue(true);
  cmd.GetArguments().Add(L"in_name", CValue(L"world"));
  return CStatus::OK;
}

// Runs it: the arguments come in the context's "Arguments" attribute, in
// their declared order; the result goes out as "ReturnValue".
XSIPLUGINCALLBACK CStatus MyCommand_Execute(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  CValueArray args = ctxt.GetAttribute(L"Arguments");
  const std::wstring name = args[0].GetAsText().GetWideString();
  ctxt.PutAttribute(L"ReturnValue", CValue((L"Hello, " + name + L"!").c_str()));
  return CStatus::OK;
}

// Called as the plug-in unloads, once for each item that exports it.
XSIPLUGINCALLBACK CStatus MyCommand_Term(CRef&) { return CStatus::OK; }

// ---- MyProperty -----------------------------------------------------------------

// Makes a new instance's parameters.
XSIPLUGINCALLBACK CStatus MyProperty_Define(CRef& in_ctxt) {
  CustomProperty prop(Context(in_ctxt).GetSource());
  Parameter param;
  prop.AddParameter(L"greeting", CValue::siString, siPersistable, L"greeting",
                    L"The text to greet with", CValue(L"Hello"), param);
  return CStatus::OK;
}

// Lays out the page, which every instance of the property shares.
XSIPLUGINCALLBACK CStatus MyProperty_DefineLayout(CRef& in_ctxt) {
  PPGLayout layout(Context(in_ctxt).GetSource());
  layout.Clear();
  layout.AddGroup(L"greeting");
  layout.AddItem(L"greeting", L"text", siControlEdit);
  layout.EndGroup();
  layout.AddButton(L"greet", L"greet");
  return CStatus::OK;
}

// Called as the plug-in unloads, as MyCommand_Term is.
XSIPLUGINCALLBACK CStatus MyProperty_Term(CRef&) { return CStatus::OK; }

// The page's events: it opened, a parameter changed, a button was pressed
// (its name in the "Button" attribute), it closed.
XSIPLUGINCALLBACK CStatus MyProperty_PPGEvent(CRef& in_ctxt) {
  PPGEventContext ctxt(in_ctxt);
  if (ctxt.GetEventID() == siButtonClicked &&
      ctxt.GetAttribute(L"Button").GetAsText().IsEqualNoCase(L"greet")) {
    CustomProperty prop(ctxt.GetSource());
    Application().LogMessage(prop.GetParameterValue(L"greeting").GetAsText());
  }
  return CStatus::OK;
}
