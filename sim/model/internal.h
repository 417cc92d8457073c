// Pieces of the simulated host that its own source files share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/objects.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace XSI {
// What a CRef holds: a weak reference, so deleted objects read as invalid.
struct CRefData {
  std::weak_ptr<sim::Object> object;
};

// The host library's way into a reference's handle, which plug-ins never see.
struct CRefAccess {
  static CRef Make(std::weak_ptr<sim::Object> object) {
    CRef ref;
    ref.m_p->object = std::move(object);
    return ref;
  }
  static const CRefData& Data(const CRef& ref) { return *ref.m_p; }
};
}  // namespace XSI

namespace sim {

class Languages;

// Registers the script engines built into this host (none when the build
// has no Python or Duktape).
void RegisterBuiltinEngines(Languages& languages);

// A value as a parameter of that type stores it: text for strings, bool,
// 32-bit integer or double; other types unchanged.
XSI::CValue ConvertToType(const XSI::CValue& value, XSI::CValue::DataType type);

// Splits a categories text on "," and ";", trimming blanks, dropping empties.
std::vector<std::wstring> SplitCategories(const std::wstring& text);

}  // namespace sim
