// The scene: the root and the properties on it.
#include "model/scene.h"

#include <algorithm>

#include "model/log.h"
#include "model/page.h"
#include "model/pages.h"
#include "model/plugin_manager.h"
#include "platform/text.h"

namespace sim {

namespace {
bool NameTaken(const SceneItemObj& owner, const std::wstring& name) {
  return std::any_of(
      owner.properties.begin(), owner.properties.end(),
      [&](const std::shared_ptr<PropertyObj>& p) { return EqualNoCase(p->name, name); });
}

// The name itself when free among the owner's properties, else the name with
// the first free number after it ("Tovarin1", "Tovarin2"...).
std::wstring UniqueName(const SceneItemObj& owner, const std::wstring& base) {
  if (!NameTaken(owner, base)) return base;
  for (unsigned long n = 1;; ++n) {
    std::wstring candidate = base + std::to_wstring(n);
    if (!NameTaken(owner, candidate)) return candidate;
  }
}

}  // namespace

Scene::Scene(Log& log, PluginManager& plugins, Pages& pages)
    : log_(log), plugins_(plugins), pages_(pages) {}

void Scene::New() {
  // The old scene's pages close while their properties still exist; the
  // Page objects stay (closed) so no one holding one is left dangling.
  if (root_) pages_.CloseAll(root_->properties);
  root_ = std::make_shared<ModelObj>();
}

std::shared_ptr<PropertyObj> Scene::AddProperty(SceneItemObj& owner, const std::wstring& type,
                                                const std::wstring& name) {
  std::shared_ptr<PluginItemObj> item = plugins_.FindPropertyType(type);
  if (!item) {
    log_.Message(L"Cannot add a property of type \"" + type + L"\" to " + owner.FullName() +
                     L": no loaded plug-in registers that property type.",
                 XSI::siErrorMsg);
    return nullptr;
  }
  auto property = std::make_shared<PropertyObj>();
  property->typeName = item->name;
  property->name = UniqueName(owner, name.empty() ? item->name : name);
  property->parent = owner.shared_from_this();
  owner.properties.push_back(property);

  auto context = std::make_shared<ContextObj>();
  context->source = property;
  context->item = item;
  XSI::CStatus status = plugins_.CallItem(*item, L"Define", context);
  if (!status.Succeeded())
    log_.Message(L"Property " + property->FullName() + L": " + item->name +
                     L"_Define failed; the property keeps what it defined.",
                 XSI::siWarningMsg);
  return property;
}

bool Scene::DeleteProperty(const std::shared_ptr<PropertyObj>& property) {
  if (!property) return false;
  auto owner = std::dynamic_pointer_cast<SceneItemObj>(property->parent.lock());
  if (!owner) return false;
  auto held = [&] {
    return std::find(owner->properties.begin(), owner->properties.end(), property);
  };
  if (held() == owner->properties.end()) return false;
  // The page-closed callback may change the owner's properties: look again.
  if (Page* page = pages_.Find(*property)) page->Close();
  auto it = held();
  if (it == owner->properties.end()) return true;  // the callback removed it
  owner->properties.erase(it);
  return true;
}

}  // namespace sim
