// Pieces of the simulated host that its own source files share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/host.h"
#include "platform/text.h"

namespace XSI {
// What a CRef holds: a weak reference, so deleted objects read as invalid.
struct CRefData {
  std::weak_ptr<sim::Object> object;
};
}  // namespace XSI

namespace sim {

// Registers the host commands that work on the scene and pages ("InspectObj").
void RegisterSceneBuiltins(Host& host);

// Registers the script engines built into this host (none when the build
// has no Python or Duktape).
void RegisterBuiltinEngines(Host& host);

// Called by the plug-in manager before a plug-in's items go away: pages of
// its property types close, so no event reaches code that is unloading.
void ClosePagesOfType(Host& host, const std::wstring& type);

// A value as a parameter of that type stores it (wrappers_scene.cpp): text
// for strings, bool, 32-bit integer or double; other types unchanged.
XSI::CValue ConvertToType(const XSI::CValue& value, XSI::CValue::DataType type);

// A file path as the plug-in manager compares files: absolute, "." and ".."
// collapsed, links resolved where the file exists. Unlike CUtils::ResolvePath
// it expands no variables, so a path that is already resolved stays as it is,
// however many times it is passed back.
std::wstring CanonicalPath(const std::wstring& path);

// Splits a categories text on "," and ";", trimming blanks, dropping empties.
std::vector<std::wstring> SplitCategories(const std::wstring& text);

}  // namespace sim
