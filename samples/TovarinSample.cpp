// TovarinSample: a small plug-in with one command and one property.
//
// SampleGreet greets someone and counts its calls since the library was
// loaded; SampleProp holds a greeting and a switch on a page of its own.
#include <string>

#include "xsi.h"

using namespace XSI;

namespace {

// Calls of SampleGreet since this library was loaded; a fresh load starts
// the count again.
int g_greetCount = 0;

}  // namespace

// The names registered here are the prefixes by which the host finds the callbacks below:
// "SampleGreet" leads to SampleGreet_Init and SampleGreet_Execute, "SampleProp" to
// SampleProp_Define and SampleProp_DefineLayout. Rename both sides together.
XSIPLUGINCALLBACK CStatus XSILoadPlugin(PluginRegistrar& in_reg) {
  in_reg.PutAuthor(L"Ilse Varga");
  in_reg.PutName(L"TovarinSample");
  in_reg.PutEmail(L"ilse.varga@example.com");
  in_reg.PutURL(L"https://example.com/tovarin-sample");
  in_reg.PutVersion(2, 3);
  in_reg.PutCategories(L"Samples;Greetings");
  in_reg.PutHelp(L"A sample plug-in: a greeting command and a greeting property.");

  PluginItem greet = in_reg.RegisterCommand(L"SampleGreet", L"SampleGreet");
  greet.PutCategories(L"Samples,Commands");
  greet.PutHelp(L"Returns a greeting for in_name and how many times it has greeted.");

  PluginItem prop = in_reg.RegisterProperty(L"SampleProp");
  prop.PutCategories(L"Samples;Properties");
  prop.PutHelp(L"Keeps a greeting text and whether to shout it.");
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus XSIUnloadPlugin(const PluginRegistrar& in_reg) {
  Application().LogMessage(in_reg.GetName() + L" has been unloaded.", siVerboseMsg);
  return CStatus::OK;
}

// ---- SampleGreet ----

XSIPLUGINCALLBACK CStatus SampleGreet_Init(CRef& in_ctxt) {
  Command cmd(Context(in_ctxt).GetSource());
  // SampleGreet_Execute hands its greeting back through the ReturnValue attribute, so the command
  // has to declare that it returns a value.
  cmd.EnableReturnValue(true);
  // The order of the Add calls fixes the indexes SampleGreet_Execute reads: in_name is argument 0.
  cmd.GetArguments().Add(L"in_name", CValue(L"world"));
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus SampleGreet_Execute(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  CValueArray args = ctxt.GetAttribute(L"Arguments");
  // An out-of-range read gives an empty value, whose text is "", so a missing argument ends in the
  // same error as an empty one. A number is greeted by its decimal text: 42 gives "42".
  CString name = args[0].GetAsText();
  if (name.IsEmpty()) {
    Application().LogMessage(L"SampleGreet - Argument 0 (in_name) is empty.", siErrorMsg);
    return CStatus::InvalidArgument;
  }

  // Counted after the argument check, so a rejected call uses up no number: the first accepted
  // call after a load says "Hello, world! (call 1)" for "world".
  ++g_greetCount;
  std::wstring text = L"Hello, " + std::wstring(name.GetWideString()) + L"! (call " +
                      std::to_wstring(g_greetCount) + L")";
  ctxt.PutAttribute(L"ReturnValue", CValue(CString(text.c_str())));
  return CStatus::OK;
}

// ---- SampleProp ----

XSIPLUGINCALLBACK CStatus SampleProp_Define(CRef& in_ctxt) {
  CustomProperty prop(Context(in_ctxt).GetSource());
  Parameter param;
  prop.AddParameter(L"greeting", CValue::siString, siPersistable, L"greeting",
                    L"The text to greet with", CValue(L"Hello"), param);
  prop.AddParameter(L"shout", CValue::siBool, siPersistable, L"shout", L"Greet in capitals",
                    CValue(false), param);
  return CStatus::OK;
}

// Items are tied to the parameters of SampleProp_Define by name, so "greeting" and "shout" must be
// spelled alike in both.
XSIPLUGINCALLBACK CStatus SampleProp_DefineLayout(CRef& in_ctxt) {
  PPGLayout layout(Context(in_ctxt).GetSource());
  layout.Clear();
  layout.AddGroup(L"greeting");
  layout.AddItem(L"greeting", L"text", siControlEdit);
  layout.AddItem(L"shout", L"shout it", siControlCheck);
  layout.EndGroup();
  return CStatus::OK;
}
