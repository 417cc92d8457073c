// A plug-in's shape, taken from the loaded plug-in, and how two compare.
#include "shape/shape.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

namespace shape {

namespace {

using nlohmann::json;
using xsisim::Utf8;

// These names are data, not just display: they are stored in the shape, hashed by Fingerprint and
// written by ToJson, and "empty" and "string" are tested for by name below. Renaming one makes an
// earlier saved shape compare as retyped.
std::string TypeName(XSI::CValue::DataType type) {
  switch (type) {
    case XSI::CValue::siEmpty:
      return "empty";
    case XSI::CValue::siInt4:
      return "integer";
    case XSI::CValue::siDouble:
      return "number";
    case XSI::CValue::siString:
      return "string";
    case XSI::CValue::siBool:
      return "boolean";
    case XSI::CValue::siRef:
      return "object";
    case XSI::CValue::siPtr:
      return "pointer";
    case XSI::CValue::siArray:
      return "array";
  }
  // A type outside the cases above keeps its number, so two different ones still compare as
  // different.
  return "type " + std::to_string(static_cast<int>(type));
}

// Objects and pointers keep only their type, so two defaults of such a type compare equal whatever
// they refer to.
Value ValueOf(const XSI::CValue& value) {
  const XSI::CValue::DataType type = value.GetType();
  if (type == XSI::CValue::siEmpty) return {"empty", ""};
  if (type == XSI::CValue::siRef || type == XSI::CValue::siPtr) return {TypeName(type), ""};
  return {TypeName(type), Text(value.GetAsText())};
}

// A string is put in quotes even when it has no characters, which tells it from an empty value; a
// type without text, such as an object, is shown by its name alone.
std::string Shown(const Value& value) {
  if (value.type == "empty") return "empty";
  if (value.type == "string") return "string \"" + value.text + "\"";
  if (value.text.empty()) return value.type;
  return value.type + " " + value.text;
}

// Takes an index from 0 and counts from 1: 0 gives "1st", 21 gives "22nd", and 10 gives "11th"
// because 11 to 13 are tested on the last two digits first.
std::string Ordinal(size_t index) {
  const size_t n = index + 1;
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

// "animatable, read-only", for a capability change.
std::string Capabilities(long flags) {
  std::string out;
  const std::pair<long, const char*> names[] = {{XSI::siAnimatable, "animatable"},
                                                {XSI::siReadOnly, "read-only"},
                                                {XSI::siPersistable, "persistable"},
                                                {XSI::siNotInspectable, "not inspectable"}};
  for (const auto& [flag, name] : names)
    if (flags & flag) out += (out.empty() ? "" : ", ") + std::string(name);
  return out.empty() ? "none" : out;
}

// Arguments are matched by name, in stages that depend on their order: renames are taken out of
// the removed and added lists first, so that what is left there is a real removal or addition.
// Only arguments present under the same name on both sides are then checked for moves, types and
// defaults.
void CompareArguments(const Item& before, const Item& after, std::vector<Change>& out) {
  const std::string& item = after.name;
  auto add = [&](bool breaking, const std::string& text) {
    out.push_back({breaking, "~ " + item + ": " + text});
  };
  // Gives the list's size when the name is not there, which the callers below test for.
  auto position = [](const std::vector<Argument>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].name == name) return i;
    return list.size();
  };
  // Keyed by position, so that a rename is found by looking up the same index in the other map,
  // and the changes come out in argument order.
  std::map<size_t, const Argument*> removed, added;
  for (size_t i = 0; i < before.arguments.size(); ++i)
    if (position(after.arguments, before.arguments[i].name) == after.arguments.size())
      removed[i] = &before.arguments[i];
  for (size_t i = 0; i < after.arguments.size(); ++i)
    if (position(before.arguments, after.arguments[i].name) == before.arguments.size())
      added[i] = &after.arguments[i];
  // One gone and one new in the same place: a rename.
  for (auto it = removed.begin(); it != removed.end();) {
    const auto other = added.find(it->first);
    if (other == added.end()) {
      ++it;
      continue;
    }
    add(true, "argument " + it->second->name + " renamed " + other->second->name + " (" +
                  Ordinal(it->first) + ")");
    // Both sides are taken out, or the rename would be reported again as a removal and an
    // addition.
    added.erase(other);
    it = removed.erase(it);
  }
  for (const auto& [i, argument] : removed)
    add(true, "argument " + argument->name + " removed (it was " + Ordinal(i) + ")");
  // An argument added past the last one kept is at the end: callers that
  // pass the earlier ones are unchanged.
  size_t lastKept = 0;
  // Tells "the last kept one is at index 0" from "none was kept"; in the second case no addition
  // can push a kept argument along.
  bool anyKept = false;
  for (size_t i = 0; i < after.arguments.size(); ++i)
    if (!added.count(i)) lastKept = i, anyKept = true;
  for (const auto& [i, argument] : added) {
    // From (a, b) to (a, x, b) the last kept index is 2 and x is at 1, so b moves and the change
    // is breaking. From (a, b) to (a, b, x) x is at 2, past the last kept index 1, and only its
    // default decides.
    if (anyKept && i < lastKept)
      add(true, "argument " + argument->name + " added as " + Ordinal(i) +
                    ": the arguments after it move");
    else if (argument->value.type == "empty")
      add(true, "argument " + argument->name + " added (" + Ordinal(i) +
                    ") without a default: a caller that passes none gets an empty value");
    else
      add(false, "argument " + argument->name + " added at the end (" + Ordinal(i) + "), default " +
                     Shown(argument->value));
  }
  // Callers pass arguments by position: those kept must keep their order.
  std::vector<std::string> keptBefore, keptAfter;
  for (const Argument& a : before.arguments)
    if (position(after.arguments, a.name) < after.arguments.size()) keptBefore.push_back(a.name);
  for (const Argument& a : after.arguments)
    if (position(before.arguments, a.name) < before.arguments.size()) keptAfter.push_back(a.name);
  // Only the order among the kept names counts, so a removal alone is no move: from (a, b, c) to
  // (b, c) both lists are b, c. From (a, b) to (b, a) both places differ and two moves are
  // reported, a from 1st to 2nd and b from 2nd to 1st.
  for (size_t k = 0; k < keptBefore.size(); ++k)
    if (keptBefore[k] != keptAfter[k])
      add(true, "argument " + keptBefore[k] + " moved from " +
                    Ordinal(position(before.arguments, keptBefore[k])) + " to " +
                    Ordinal(position(after.arguments, keptBefore[k])));
  for (const std::string& name : keptBefore) {
    const Argument& old = before.arguments[position(before.arguments, name)];
    const Argument& now = after.arguments[position(after.arguments, name)];
    // A default gained or lost, with "empty" on one side, is no retyping; it falls to the next
    // test and is reported as a changed default that breaks nothing.
    if (old.value.type != now.value.type && old.value.type != "empty" && now.value.type != "empty")
      add(true, "argument " + name + " retyped " + old.value.type + " -> " + now.value.type);
    else if (old.value != now.value)
      add(false, "argument " + name + " default " + Shown(old.value) + " -> " + Shown(now.value));
  }
}

// Parameters are matched by script name alone, so a different order gives no change, unlike with
// arguments.
void CompareParameters(const Item& before, const Item& after, std::vector<Change>& out) {
  const std::string& item = after.name;
  auto add = [&](bool breaking, const std::string& text) {
    out.push_back({breaking, "~ " + item + ": " + text});
  };
  std::map<std::string, const Parameter*> old;
  // Holds the earlier parameters not matched yet; each match below is erased, and what remains at
  // the end was removed.
  for (const Parameter& p : before.parameters) old[p.scriptName] = &p;
  for (const Parameter& now : after.parameters) {
    const auto it = old.find(now.scriptName);
    if (it == old.end()) {
      add(false, "parameter " + now.scriptName + " added (" + now.type + ", default " +
                     Shown(now.value) + ")");
      continue;
    }
    const Parameter& was = *it->second;
    // A retyped parameter gets this one line; its default is not reported as well, since the type
    // is part of the default too.
    if (was.type != now.type)
      add(true, "parameter " + now.scriptName + " retyped " + was.type + " -> " + now.type);
    else if (was.value != now.value)
      add(false, "parameter " + now.scriptName + " default " + Shown(was.value) + " -> " +
                     Shown(now.value));
    // Checked apart from the type and default, so one parameter can give two changes. Only gaining
    // read-only is breaking; losing it, or a change in another flag, is just listed.
    if (was.capabilities != now.capabilities) {
      // A script that sets a parameter fails once it is read-only.
      const bool readOnly =
          !(was.capabilities & XSI::siReadOnly) && (now.capabilities & XSI::siReadOnly) != 0;
      add(readOnly, "parameter " + now.scriptName + " capabilities " +
                        Capabilities(was.capabilities) + " -> " + Capabilities(now.capabilities));
    }
    old.erase(it);
  }
  // Walks the earlier list, not the map, so that removals come in the order the parameters were
  // declared instead of sorted by name.
  for (const Parameter& was : before.parameters)
    if (old.count(was.scriptName)) add(true, "parameter " + was.scriptName + " removed");
}

}  // namespace

// Reads the shape from the live plug-in, with its items in the order the host lists them. Reading
// is not passive: each property item is added to the active scene for a moment, so a scene must be
// there to take it.
Plugin Take(const XSI::Plugin& plugin) {
  Plugin s;
  s.name = Text(plugin.GetName());
  long major = 0, minor = 0;
  plugin.GetVersion(major, minor);
  s.version = std::to_string(major) + "." + std::to_string(minor);
  const XSI::CRefArray items = plugin.GetItems();
  s.items.reserve(static_cast<size_t>(items.GetCount()));
  xsisim::ItemShape facts;
  for (long i = 0; i < items.GetCount(); ++i) {
    const XSI::PluginItem pluginItem(items[i]);
    // Its texts in one call, in UTF-8: a plug-in of many items is read at
    // the cost of listing it.
    if (!xsisim::ReadItemShape(pluginItem.GetRef(), facts)) continue;
    Item item;
    // The texts are moved out of facts, so from here on they must be read from item; the type test
    // below does so. facts is shared by all the turns of the loop and is filled anew by the next
    // ReadItemShape.
    item.type = std::move(facts.type);
    item.name = std::move(facts.name);
    item.help = std::move(facts.help);
    item.categories = std::move(facts.categories);
    if (item.type == "Command") {
      // The item's own command: another plug-in's of the same name is not this one's.
      const XSI::Command command(facts.command);
      // Without a valid command the item is still listed, but with its scripting name, return flag
      // and arguments left as they were made.
      if (command.IsValid()) {
        item.scriptingName = std::move(facts.scriptingName);
        item.returnsValue = facts.returnsValue;
        // Counted first: most commands of a large plug-in declare none, and
        // the seam makes a command's list when first asked for it.
        if (facts.arguments > 0) {
          const XSI::ArgumentArray arguments = command.GetArguments();
          for (long a = 0; a < arguments.GetCount(); ++a) {
            const XSI::Argument argument = arguments.GetItem(a);
            item.arguments.push_back({Text(argument.GetName()), ValueOf(argument.GetValue())});
          }
        }
      }
    } else if (item.type == "Property") {
      // Parameters are read from an instance, not from the plug-in item: one is added to the scene
      // root under the item's own name, and its parameters are copied out as plain values.
      const XSI::Property property = XSI::Application().GetActiveSceneRoot().AddProperty(
          pluginItem.GetName(), false, pluginItem.GetName());
      if (property.IsValid()) {
        const XSI::CRefArray parameters = property.GetParameters();
        for (long p = 0; p < parameters.GetCount(); ++p) {
          const XSI::Parameter parameter(parameters[p]);
          const XSI::CValue::DataType type = parameter.GetValueType();
          item.parameters.push_back({Text(parameter.GetName()), TypeName(type),
                                     ValueOf(parameter.GetDefault()), parameter.GetCapabilities()});
        }
        // Must come after the last read of the parameters, and must not be left out, or each Take
        // would leave its properties in the scene.
        xsisim::DeleteProperty(property.GetRef());
      }
    }
    s.items.push_back(std::move(item));
  }
  return s;
}

// Lists the changes from before to after: the name and version first, then the later items in
// their own order as "+" or "~" lines, and last the "-" lines for items that are gone. Items are
// matched by name, so a renamed item shows as one added and one removed.
std::vector<Change> Compare(const Plugin& before, const Plugin& after) {
  std::vector<Change> out;
  if (before.name != after.name) out.push_back({true, "name " + before.name + " -> " + after.name});
  if (before.version != after.version)
    out.push_back({false, "version " + before.version + " -> " + after.version});
  // The earlier build's items by name (the last of a name, as a map's
  // assignment keeps), each looked up once: their indexes in a table open
  // to probing, one block for all, and a mark on each once matched.
  const std::vector<Item>& earlier = before.items;
  // A power of two, so that the mask in slotOf can stand for a remainder, and at least twice the
  // number of items, so that a free slot is left and probing ends. Three items give 8 slots; none
  // gives 1, which stays free.
  size_t slots = 1;
  while (slots < 2 * earlier.size()) slots *= 2;
  constexpr size_t kFree = static_cast<size_t>(-1);
  std::vector<size_t> table(slots, kFree);
  // Gives the slot holding this name or, when it is not in the table, the free slot where it would
  // go; filling and looking up can therefore share it.
  const auto slotOf = [&](std::string_view name) {
    size_t slot = std::hash<std::string_view>()(name) & (slots - 1);
    // Another name in the slot sends the search to the next one, and the mask leads from the last
    // slot back to the first.
    while (table[slot] != kFree && earlier[table[slot]].name != name)
      slot = (slot + 1) & (slots - 1);
    return slot;
  };
  for (size_t i = 0; i < earlier.size(); ++i) table[slotOf(earlier[i].name)] = i;
  std::vector<bool> matched(earlier.size());
  for (const Item& now : after.items) {
    const size_t found = table[slotOf(now.name)];
    // An earlier item is matched once only: a second later item of the same name counts as added.
    if (found == kFree || matched[found]) {
      out.push_back({false, "+ " + now.type + " " + now.name});
      continue;
    }
    const Item& was = earlier[found];
    matched[found] = true;
    const auto head = [&now] { return "~ " + now.name + ": "; };
    if (was.type != now.type) {
      out.push_back({true, head() + "type " + was.type + " -> " + now.type});
      // Items of different types have different details, so nothing more is compared.
      continue;
    }
    if (was.categories != now.categories)
      out.push_back(
          {false, head() + "categories \"" + was.categories + "\" -> \"" + now.categories + "\""});
    if (was.help != now.help)
      out.push_back({false, head() + "help \"" + was.help + "\" -> \"" + now.help + "\""});
    if (was.scriptingName != now.scriptingName)
      out.push_back(
          {true, head() + "scripting name " + was.scriptingName + " -> " + now.scriptingName});
    // The old flag serves as the breaking mark: if it was true, the change can only be the loss of
    // the return value, which callers may use; a value gained breaks nothing.
    if (was.returnsValue != now.returnsValue)
      out.push_back({was.returnsValue, head() + (now.returnsValue ? "now returns a value"
                                                                  : "no longer returns a value")});
    // Most items are unchanged: lists alike give no change, and none is
    // looked into.
    const auto sameArguments = [](const Argument& a, const Argument& b) {
      return a.name == b.name && a.value == b.value;
    };
    if (!std::equal(was.arguments.begin(), was.arguments.end(), now.arguments.begin(),
                    now.arguments.end(), sameArguments))
      CompareArguments(was, now, out);
    if (!was.parameters.empty() || !now.parameters.empty()) CompareParameters(was, now, out);
  }
  // The mark is looked up by name, not by the item's own index, because only the last of several
  // items with one name is in the table; the others share its mark.
  for (const Item& was : earlier)
    if (!matched[table[slotOf(was.name)]]) out.push_back({true, "- " + was.type + " " + was.name});
  return out;
}

bool AnyBreaking(const std::vector<Change>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const Change& c) { return c.breaking; });
}

// Covers the same fields as ToJson, in a fixed order. Adding a field, or changing the order here,
// changes the fingerprint of every plug-in, and items listed in another order give another
// fingerprint too.
std::string Fingerprint(const Plugin& plugin) {
  // FNV-1a over every field, each ended by a byte no text holds, so that
  // "ab" + "c" and "a" + "bc" differ.
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](std::string_view text) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise widen to a
    // negative number and flip the upper bits of the hash as well.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash = (hash ^ 0xffu) * 1099511628211ull;
  };
  // Numbers are hashed as decimal text, so the result does not depend on the size of long or on
  // byte order.
  const auto number = [&add](long n) { add(std::to_string(n)); };
  add(plugin.name);
  add(plugin.version);
  number(static_cast<long>(plugin.items.size()));
  for (const Item& item : plugin.items) {
    for (const std::string* text :
         {&item.type, &item.name, &item.help, &item.categories, &item.scriptingName})
      add(*text);
    number(item.returnsValue ? 1 : 0);
    // The count goes in before the list, so that the end of one list and the start of the next
    // cannot be taken for each other.
    number(static_cast<long>(item.arguments.size()));
    for (const Argument& a : item.arguments) {
      add(a.name);
      add(a.value.type);
      add(a.value.text);
    }
    number(static_cast<long>(item.parameters.size()));
    for (const Parameter& p : item.parameters) {
      add(p.scriptName);
      add(p.type);
      add(p.value.type);
      add(p.value.text);
      number(p.capabilities);
    }
  }
  // Sixteen hex digits and the terminator; the leading zeros are kept, so the text has the same
  // length for any hash.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The keys must match those FromJson reads. An argument has one type, that of its default, while a
// parameter has its own "type" and its default's "defaultType", as the two can differ.
json ToJson(const Plugin& plugin) {
  json items = json::array();
  for (const Item& item : plugin.items) {
    json arguments = json::array(), parameters = json::array();
    for (const Argument& a : item.arguments)
      arguments.push_back({{"name", a.name}, {"type", a.value.type}, {"default", a.value.text}});
    for (const Parameter& p : item.parameters)
      parameters.push_back({{"scriptName", p.scriptName},
                            {"type", p.type},
                            {"defaultType", p.value.type},
                            {"default", p.value.text},
                            {"capabilities", p.capabilities}});
    items.push_back({{"type", item.type},
                     {"name", item.name},
                     {"help", item.help},
                     {"categories", item.categories},
                     {"scriptingName", item.scriptingName},
                     {"returnsValue", item.returnsValue},
                     {"arguments", std::move(arguments)},
                     {"parameters", std::move(parameters)}});
  }
  return {{"name", plugin.name}, {"version", plugin.version}, {"items", std::move(items)}};
}

// The reverse of ToJson: a shape written and read back compares as unchanged and has the same
// fingerprint. A missing key gives an empty text, false, 0 or an empty list, and input that is no
// object gives an empty plug-in; a key holding the wrong kind of value makes value() throw.
Plugin FromJson(const json& in) {
  Plugin plugin;
  if (!in.is_object()) return plugin;
  plugin.name = in.value("name", "");
  plugin.version = in.value("version", "");
  // Lists read where they are: value() would copy each.
  const auto list = [](const json& object, const char* name) -> const json& {
    // Static because the lambda returns a reference, which must still be valid after the call when
    // the list is missing.
    static const json none = json::array();
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
  };
  const json& items = list(in, "items");
  plugin.items.reserve(items.size());
  for (const json& i : items) {
    Item item;
    item.type = i.value("type", "");
    item.name = i.value("name", "");
    item.help = i.value("help", "");
    item.categories = i.value("categories", "");
    item.scriptingName = i.value("scriptingName", "");
    item.returnsValue = i.value("returnsValue", false);
    for (const json& a : list(i, "arguments"))
      item.arguments.push_back(
          {a.value("name", ""), {a.value("type", ""), a.value("default", "")}});
    // The default 0L also sets the type that is read: with a plain 0 the flags would be read as an
    // int.
    for (const json& p : list(i, "parameters"))
      item.parameters.push_back({p.value("scriptName", ""),
                                 p.value("type", ""),
                                 {p.value("defaultType", ""), p.value("default", "")},
                                 p.value("capabilities", 0L)});
    plugin.items.push_back(std::move(item));
  }
  return plugin;
}

}  // namespace shape

}  // namespace cli
