// The active scene: its root and the properties on it.
#pragma once

#include <memory>
#include <string>

#include "model/objects.h"

namespace sim {

class Log;
class Pages;
class PluginManager;

class Scene {
 public:
  Scene(Log& log, PluginManager& plugins, Pages& pages);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::shared_ptr<ModelObj> Root() const { return root_; }
  // Drops every property of the old scene; their pages close first.
  void New();
  // Makes an instance of a registered property type on owner and calls its
  // _Define; null (logged) when the type is unknown.
  std::shared_ptr<PropertyObj> AddProperty(SceneItemObj& owner, const std::wstring& type,
                                           const std::wstring& name);
  // Removes a property from the scene (its page closes first); references
  // to it turn invalid.
  bool DeleteProperty(const std::shared_ptr<PropertyObj>& property);

 private:
  Log& log_;
  PluginManager& plugins_;
  Pages& pages_;
  std::shared_ptr<ModelObj> root_ = std::make_shared<ModelObj>();
};

}  // namespace sim
