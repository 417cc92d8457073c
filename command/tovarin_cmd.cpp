// TovarinCmd: reloads a plug-in file, runs code against the fresh load, and
// returns the name the host loaded it under. Without a path it opens the
// Tovarin page on the scene root instead.
#include "xsi.h"

using namespace XSI;

XSIPLUGINCALLBACK CStatus TovarinCmd_Init(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  Command command(ctxt.GetSource());
  command.EnableReturnValue(true);

  // String defaults are string values holding "", not empty values.
  ArgumentArray args = command.GetArguments();
  args.Add(L"in_filepath", CValue(CString()));
  args.Add(L"in_code", CValue(CString()));
  args.Add(L"in_language", CValue(CString()));
  args.Add(L"in_unload", CValue(true));
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus TovarinCmd_Execute(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  const CValueArray args = ctxt.GetAttribute(L"Arguments");
  CString filepath(args[0]);
  CString code(args[1]);
  CString language(args[2]);
  bool unload = args[3];

  Application app;

  if (filepath.IsEmpty()) {
    // No file to work on: show the page instead, on the root's own property
    // when it already has one.
    Model root = app.GetActiveSceneRoot();
    CRefArray props = root.GetProperties();
    SIObject obj;
    props.Find(L"TovarinProp", obj.GetRef());
    if (!obj.IsValid()) {
      obj = root.AddProperty(L"TovarinProp", false, L"Tovarin");
    }

    CValueArray inspectArgs(5);
    inspectArgs[0] = obj.GetRef();
    CValue inspectOut;
    return app.ExecuteCommand(L"InspectObj", inspectArgs, inspectOut);
  }

  filepath = CUtils::ResolvePath(filepath);

  // Unloading our own file would pull the code out from under this call.
  CRefArray plugins = app.GetPlugins();
  Plugin self(plugins.GetItem(L"Tovarin"));
  if (self.GetFilename().IsEqualNoCase(filepath)) {
    app.LogMessage(
        L"Tovarin - Argument 0 (in_filepath) is invalid. You can't play with this plug-in.",
        siErrorMsg);
    return CStatus::InvalidArgument;
  }

  // Always unload first, so the code runs against a fresh load.
  app.UnloadPlugin(filepath, false);
  Plugin plugin = app.LoadPlugin(filepath);
  if (!plugin.IsValid()) {
    app.LogMessage(L"Tovarin - Argument 0 (in_filepath) is invalid.", siErrorMsg);
    return CStatus::InvalidArgument;
  }

  // Read the name before the code runs: the code may unload this copy of the
  // plug-in, or unload it and load it again, and a gone copy has no name.
  CString name = plugin.GetName();
  if (!code.IsEmpty() && !language.IsEmpty()) {
    app.ExecuteScriptCode(code, language);
  }

  if (unload) {
    app.UnloadPlugin(filepath, false);
  }
  return ctxt.PutAttribute(L"ReturnValue", CValue(name));
}

// The command keeps nothing between calls: one body serves its Term, and its
// Reload and Unload forward to it.
XSIPLUGINCALLBACK CStatus TovarinCmd_Term(CRef& /*in_ctxt*/) { return CStatus::OK; }

XSIPLUGINCALLBACK CStatus TovarinCmd_Reload(CRef& in_ctxt) { return TovarinCmd_Term(in_ctxt); }

XSIPLUGINCALLBACK CStatus TovarinCmd_Unload(CRef& in_ctxt) { return TovarinCmd_Term(in_ctxt); }
