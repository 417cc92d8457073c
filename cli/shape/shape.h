// A plug-in's shape: what scripts that call it depend on. Its name and
// version, each item with its help and categories, each command's arguments
// (names, defaults, order) and whether it returns a value, each property's
// parameters (script name, type, default, capabilities). Two shapes compare
// into changes, each compatible (an argument added at the end with a
// default, new help, a new item) or breaking (an argument removed, renamed
// or reordered, a parameter removed or retyped, an item or the plug-in
// renamed). watch, diff and check use it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace XSI {
class Plugin;
}

namespace cli {

namespace shape {

// Texts are UTF-8. A value (a default) is kept as its type's name and its
// text: "integer 3", "string \"hello\"", "empty".
struct Value {
  std::string type, text;
  bool operator==(const Value& o) const { return type == o.type && text == o.text; }
  bool operator!=(const Value& o) const { return !(*this == o); }
};

struct Argument {
  std::string name;
  Value value;  // its default
};

struct Parameter {
  std::string scriptName, type;
  Value value;  // its default
  long capabilities = 0;
};

struct Item {
  std::string type, name, help, categories;
  // A command's.
  std::string scriptingName;
  bool returnsValue = false;
  std::vector<Argument> arguments;
  // A property's, as its _Define makes them.
  std::vector<Parameter> parameters;
};

struct Plugin {
  std::string name, version;
  std::vector<Item> items;  // in the order registered
};

// The shape of a loaded plug-in. Each property type's parameters are read
// from an instance made on the scene root and removed again, so its _Define
// runs once.
Plugin Take(const XSI::Plugin& plugin);

struct Change {
  bool breaking = false;
  // As watch prints it: "version 1.0 -> 1.1", "+ Command WatchedNew",
  // "- Command WatchedOld", "~ ScriptedEcho: argument in_count removed".
  std::string text;
};
// What changed from before to after, compatible and breaking mixed, in a
// stable order: the plug-in, then items as after lists them, then those gone.
std::vector<Change> Compare(const Plugin& before, const Plugin& after);
bool AnyBreaking(const std::vector<Change>& changes);

// The shape to and from JSON.
nlohmann::json ToJson(const Plugin& plugin);
Plugin FromJson(const nlohmann::json& json);

// A short text that differs between two shapes that differ in anything
// (but for a hash's collision), the same from one process to another:
// check's child sends it for its first load, not the whole shape.
std::string Fingerprint(const Plugin& plugin);

}  // namespace shape

}  // namespace cli
