// The scene: the root, its properties, the pages opened on them, and the
// host command "InspectObj".
#include <algorithm>

#include "model/host.h"
#include "model/internal.h"
#include "pages/page.h"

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

// ---- Properties ----------------------------------------------------------

std::shared_ptr<ParameterObj> PropertyObj::Find(const std::wstring& scriptName) const {
  for (const auto& param : parameters)
    if (param->name == scriptName) return param;
  return nullptr;
}

void GridDataObj::Resize(long newColumns, long newRows) {
  newColumns = std::max(0L, newColumns);
  newRows = std::max(0L, newRows);
  // Cells keep their place (column, row); new cells start empty.
  std::vector<XSI::CValue> resized(static_cast<size_t>(newColumns) * static_cast<size_t>(newRows));
  const long keepColumns = std::min(columns, newColumns);
  const long keepRows = std::min(rows, newRows);
  for (long row = 0; row < keepRows; ++row)
    for (long column = 0; column < keepColumns; ++column)
      resized[static_cast<size_t>(row * newColumns + column)] =
          std::move(cells[static_cast<size_t>(row * columns + column)]);
  cells = std::move(resized);
  columnLabels.resize(static_cast<size_t>(newColumns));
  rowLabels.resize(static_cast<size_t>(newRows));
  columns = newColumns;
  rows = newRows;
}

void Host::NewScene() {
  // The old scene's pages close while their properties still exist; the
  // Page objects stay (closed) so no one holding one is left dangling.
  if (root_)
    for (const auto& property : root_->properties)
      if (Page* page = FindPage(*property)) page->Close();
  root_ = std::make_shared<ModelObj>();
}

std::shared_ptr<PropertyObj> Host::AddProperty(SceneItemObj& owner, const std::wstring& type,
                                               const std::wstring& name) {
  std::shared_ptr<PluginItemObj> item = FindPropertyType(type);
  if (!item) {
    Log(L"Cannot add a property of type \"" + type + L"\" to " + owner.FullName() +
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
  XSI::CStatus status = CallItem(*item, L"Define", context);
  if (!status.Succeeded())
    Log(L"Property " + property->FullName() + L": " + item->name +
            L"_Define failed; the property keeps what it defined.",
        XSI::siWarningMsg);
  return property;
}

bool Host::DeleteProperty(const std::shared_ptr<PropertyObj>& property) {
  if (!property) return false;
  auto owner = std::dynamic_pointer_cast<SceneItemObj>(property->parent.lock());
  if (!owner) return false;
  auto it = std::find(owner->properties.begin(), owner->properties.end(), property);
  if (it == owner->properties.end()) return false;
  if (Page* page = FindPage(*property)) page->Close();
  owner->properties.erase(it);
  return true;
}

// ---- Pages ---------------------------------------------------------------

Page* Host::OpenPage(const std::shared_ptr<PropertyObj>& property) {
  if (!property) {
    Log(L"Cannot open a page: no property given.", XSI::siErrorMsg);
    return nullptr;
  }
  auto it = pages_.find(property.get());
  // A page left from a deleted property whose address came back is stale.
  if (it != pages_.end() && it->second->Property() != property) {
    pages_.erase(it);
    it = pages_.end();
  }
  if (it == pages_.end())
    it = pages_.emplace(property.get(), std::make_unique<Page>(property)).first;
  Page* page = it->second.get();
  if (!page->Open()) return nullptr;
  return page;
}

Page* Host::FindPage(const PropertyObj& property) {
  auto it = pages_.find(&property);
  if (it == pages_.end()) return nullptr;
  if (it->second->Property().get() != &property) return nullptr;  // stale, see OpenPage
  return it->second.get();
}

void Host::ClosePage(const PropertyObj& property) {
  auto it = pages_.find(&property);
  if (it == pages_.end()) return;
  if (it->second->IsOpen()) it->second->Close();
  pages_.erase(it);
}

void ClosePagesOfType(Host& host, const std::wstring& type) {
  std::shared_ptr<ModelObj> root = host.SceneRoot();
  if (!root) return;
  for (const auto& property : root->properties)
    if (EqualNoCase(property->typeName, type))
      if (Page* page = host.FindPage(*property)) page->Close();
}

// ---- Host commands -------------------------------------------------------

void RegisterSceneBuiltins(Host& host) {
  // InspectObj(object, ...): opens the page of the property given first. The
  // other arguments (keywords, title, mode, throw) are accepted and unused.
  host.RegisterBuiltin(L"InspectObj", [&host](const XSI::CValueArray& args, XSI::CValue&) {
    auto property = As<PropertyObj>(static_cast<XSI::CRef>(args[0]), XSI::siCustomPropertyID);
    if (!property) {
      host.Log(L"InspectObj - Argument 0 is not a property: there is no page to open.",
               XSI::siErrorMsg);
      return XSI::CStatus(XSI::CStatus::InvalidArgument);
    }
    if (!host.OpenPage(property)) return XSI::CStatus(XSI::CStatus::Fail);
    if (std::vector<XSI::CRef>* report = host.InspectReport()) report->push_back(MakeRef(property));
    return XSI::CStatus(XSI::CStatus::OK);
  });
}

}  // namespace sim
