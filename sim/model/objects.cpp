// The host objects' common behaviour: kinds, names, references, and the text
// helpers the host library shares.
#include "model/objects.h"

#include <algorithm>

#include "platform/library.h"
#include "platform/private_copy.h"
#include "platform/text.h"

namespace sim {

namespace {
// The kind each kind derives from, as the wrappers' hierarchy has it.
XSI::siClassID BaseKind(XSI::siClassID kind) {
  using namespace XSI;
  switch (kind) {
    case siProjectItemID:
      return siSIObjectID;
    case siSceneItemID:
      return siProjectItemID;
    case siModelID:
      return siSceneItemID;
    case siApplicationID:
      return siSIObjectID;
    case siPPGEventContextID:
      return siContextID;
    case siCommandID:
      return siSIObjectID;
    case siArgumentID:
      return siSIObjectID;
    case siPluginID:
      return siSIObjectID;
    case siPluginItemID:
      return siSIObjectID;
    case siPluginRegistrarID:
      return siSIObjectID;
    case siPropertyID:
      return siProjectItemID;
    case siCustomPropertyID:
      return siPropertyID;
    case siParameterID:
      return siProjectItemID;
    case siGridDataID:
      return siSIObjectID;
    case siPreferencesID:
      return siSIObjectID;
    default:
      // Kinds with no base listed, such as siSIObjectID and siContextID, end the chain here.
      return siUnknownClassID;
  }
}
}  // namespace

bool IsKindOf(XSI::siClassID actual, XSI::siClassID wanted) {
  // Climbs from the actual kind towards its root. For siCustomPropertyID it tries siPropertyID,
  // siProjectItemID and siSIObjectID in turn, so a property is accepted as a project item but not
  // as a scene item. BaseKind() must stay free of cycles, or this would not end.
  for (XSI::siClassID k = actual; k != XSI::siUnknownClassID; k = BaseKind(k))
    if (k == wanted) return true;
  return false;
}

Object::~Object() = default;

std::wstring Object::FullName() const {
  auto owner = parent.lock();
  // An object whose parent was never set or is already gone goes by its bare name.
  if (!owner) return name;
  std::wstring prefix = owner->FullName();
  return prefix.empty() ? name : prefix + L"." + name;
}

// The result points into the list, so it is good only until the list next grows or is destroyed.
const XSI::CValue* FindAttribute(const AttributeList& list, std::wstring_view name) {
  for (const auto& [key, value] : list)
    if (EqualNoCase(key, name)) return &value;
  return nullptr;
}

void SetAttribute(AttributeList& list, std::wstring_view name, const XSI::CValue& value) {
  for (auto& [key, existing] : list)
    if (EqualNoCase(key, name)) {
      // Replacing in place keeps the attribute's position and the spelling it was first set with:
      // setting "label" after "Label" changes only the value.
      existing = value;
      return;
    }
  list.emplace_back(std::wstring(name), value);
}

void SetAttribute(AttributeList& list, std::wstring_view name, XSI::CValue&& value) {
  for (auto& [key, existing] : list)
    if (EqualNoCase(key, name)) {
      // The value is moved just once, since a match returns before the append below.
      existing = std::move(value);
      return;
    }
  list.emplace_back(std::wstring(name), std::move(value));
}

PluginObj::PluginObj() : Object(XSI::siPluginID) {}
PluginObj::~PluginObj() = default;

// ---- Text ----------------------------------------------------------------

std::vector<std::wstring> SplitCategories(std::wstring_view text) {
  std::vector<std::wstring> out;
  // The visited parts are views into text, so each is copied into a string that can outlive it.
  // For example, " a, ;b " gives "a" and "b".
  VisitCategories(text, [&out](std::wstring_view part) { out.emplace_back(part); });
  return out;
}

}  // namespace sim
