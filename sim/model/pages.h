// The pages the host shows: one per property while it is open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/objects.h"

namespace sim {

class Commands;
class Log;
class Page;
class PluginManager;

class Pages {
 public:
  Pages(Log& log, PluginManager& plugins);
  ~Pages();
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // The page of a property, opened by "InspectObj" or by a tool: the one
  // the host has, opened again, or a new one. Null (logged) when the
  // property is gone or its type is not loaded.
  Page* Open(const std::shared_ptr<PropertyObj>& property);
  // The page the host has for that property (open or closed), null when none.
  Page* Find(const PropertyObj& property) const;
  // Closes the pages of those properties, and of every property of that
  // type. A page-closed callback may open or close pages meanwhile: the
  // pages to close are chosen first, and each is looked up again.
  void CloseAll(const std::vector<std::shared_ptr<PropertyObj>>& properties);
  void CloseOfType(const std::wstring& type);
  // Every page dropped, without events (the host is starting again).
  void Reset();

 private:
  void CloseEach(const std::vector<unsigned long>& ids);

  Log& log_;
  PluginManager& plugins_;
  // In the order they were first opened; a page whose property is gone is
  // dropped when the next one opens, unless its own callback is running.
  std::vector<std::unique_ptr<Page>> pages_;
};

// The host commands that work on pages: "InspectObj".
void RegisterPageCommands(Commands& commands, Pages& pages, Log& log);
// Their names, as RegisterPageCommands registers them.
const std::vector<std::wstring>& PageCommandNames();
// The arguments one of them declares, by that command's name (letter case
// aside); -1 when none of them has the name.
long PageCommandArgumentCount(const std::wstring& name);

}  // namespace sim
