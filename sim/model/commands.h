// Commands: the host's own and those the loaded plug-ins register.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/objects.h"
#include "xsi.h"

namespace sim {

class Log;
class Nesting;
class PluginManager;

// A command of the host's own ("InspectObj"): arguments in, status out.
using BuiltinCommand = std::function<XSI::CStatus(const XSI::CValueArray& args, XSI::CValue& out)>;

class Commands {
 public:
  Commands(Log& log, Nesting& nesting, PluginManager& plugins);
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  void RegisterBuiltin(const std::wstring& name, BuiltinCommand command);
  // By name or scripting name; missing arguments take their defaults. When
  // opened is given, the properties whose pages "InspectObj" opens during
  // the run (nested runs included) are added to it.
  // The name is only compared and, in a refusal, quoted: a view of the caller's.
  XSI::CStatus Execute(std::wstring_view name, const XSI::CValueArray& args, XSI::CValue& out,
                       std::vector<XSI::CRef>* opened = nullptr);
  // Where "InspectObj" reports the pages it opens, null outside a run that
  // asked for it.
  std::vector<XSI::CRef>* InspectReport() const { return inspectReport_; }

  // Every registered command of the loaded plug-ins.
  std::vector<std::shared_ptr<CommandObj>> All() const;
  // A loaded plug-in's command by name or scripting name; load order decides
  // between two that claim one name.
  std::shared_ptr<CommandObj> Find(std::wstring_view name) const;
  // The registered name (or scripting name) a misspelt one most likely
  // meant, within a letter or two; empty when none is that near.
  std::wstring NearestName(const std::wstring& name) const;
  // What the host says of a name no command has: "Unknown command: Foo."
  // and, for a near miss, " Did you mean Fooo?".
  std::wstring UnknownText(const std::wstring& name) const;

 private:
  Log& log_;
  Nesting& nesting_;
  PluginManager& plugins_;
  std::map<std::wstring, BuiltinCommand> builtins_;
  std::vector<XSI::CRef>* inspectReport_ = nullptr;
};

}  // namespace sim
