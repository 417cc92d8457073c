// The cycles the benchmarks time and bench_cycles runs for callgrind: one
// definition, so that what is timed is what is counted.
#pragma once

#include <dlfcn.h>

#include <string>

#include "xsi.h"

namespace cycles {

// Tovarin(file, no code, no language, unload): the full cycle.
inline XSI::CValueArray TovarinArguments(const std::wstring& file) {
  XSI::CValueArray args;
  args.Add(XSI::CValue(file.c_str()));
  args.Add(XSI::CValue(L""));
  args.Add(XSI::CValue(L""));
  args.Add(XSI::CValue(true));
  return args;
}

// The command's cycle; the name it returns.
inline std::wstring Tovarin(const XSI::CValueArray& args) {
  XSI::CValue out;
  XSI::Application().ExecuteCommand(L"Tovarin", args, out);
  return XSI::CString(out).GetWideString();
}

// The host's own load and unload of a file, nothing around them: the calls
// Tovarin's cycle makes, as any plug-in makes them.
inline bool Bare(const XSI::CString& file) {
  XSI::Application app;
  const bool loaded = app.LoadPlugin(file).IsValid();
  return app.UnloadPlugin(file).Succeeded() && loaded;
}

// The system loader's own cycle of a plug-in file, the floor under the host's:
// open, find the entry points, call them (with a registrar that registers
// nothing), close.
inline bool Raw(const std::string& file) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  using Entry = XSI::CStatus (*)(XSI::PluginRegistrar&);
  using Exit = XSI::CStatus (*)(const XSI::PluginRegistrar&);
  void* load = dlsym(library, "XSILoadPlugin");
  void* unload = dlsym(library, "XSIUnloadPlugin");
  XSI::PluginRegistrar registrar;
  if (load) reinterpret_cast<Entry>(load)(registrar);
  if (unload) reinterpret_cast<Exit>(unload)(registrar);
  return dlclose(library) == 0 && load != nullptr;
}

}  // namespace cycles
