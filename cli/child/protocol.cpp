#include "child/protocol.h"

namespace cli {

namespace protocol {

namespace {

std::string TextAt(const json& message, const char* key) {
  const auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int NumberAt(const json& message, const char* key, int otherwise) {
  const auto found = message.find(key);
  return found != message.end() && found->is_number_integer() ? found->get<int>() : otherwise;
}

bool FlagAt(const json& message, const char* key) {
  const auto found = message.find(key);
  return found != message.end() && found->is_boolean() && found->get<bool>();
}

json ListAt(const json& message, const char* key) {
  const auto found = message.find(key);
  return found != message.end() && found->is_array() ? *found : json::array();
}

bool Has(const json& message, const char* key) {
  return message.is_object() && message.contains(key);
}

}  // namespace

json ToJson(const ShuttingDown&) { return {{"over", true}}; }
json ToJson(const Reloading& m) { return {{"reload", m.number}, {"stamp", m.stamp}}; }
json ToJson(const Reloaded& m) { return {{"reloaded", m.number}}; }
json ToJson(const Waiting&) { return {{"waiting", true}}; }
json ToJson(const Kept& m) { return {{"kept", m.path}, {"number", m.number}}; }
json ToJson(const Restoring& m) { return {{"restoring", m.number}}; }
json ToJson(const Restored& m) { return {{"restored", m.ok}}; }
json ToJson(const ReloadNow&) { return {{"reload", true}}; }
json ToJson(const RunCode& m) { return {{"code", m.code}}; }
json ToJson(const CycleBegins& m) { return {{"cycle", m.cycle}}; }
json ToJson(const LoadedAs& m) { return {{"plugin", m.plugin}}; }
json ToJson(const CycleFacts& m) { return {{"facts", m.facts}}; }
json ToJson(CycleFacts&& m) { return {{"facts", std::move(m.facts)}}; }
json ToJson(const CyclesDone&) { return {{"done", true}}; }
json ToJson(const ActionBegins& m) {
  return {{"drive",
           {{"key", m.key},
            {"in", m.cycle},
            {"item", m.item},
            {"callback", m.callback},
            {"action", m.action},
            {"values", m.values}}}};
}
json ToJson(const ActionEnds& m) {
  return {{"driven", {{"key", m.key}, {"outcome", m.outcome}, {"detail", m.detail}}}};
}

json ToJson(const PageState& m) {
  json out = {{"html", m.html}, {"log", m.log}, {"open", m.open}};
  if (m.ready) out["ready"] = true;
  if (!m.epoch.empty()) out["epoch"] = m.epoch;
  return out;
}

json ToJson(const Logged& m) { return {{"logged", m.entry}}; }

json ToJson(const PageAnswer& m) {
  return {{"ok", m.ok}, {"refused", m.refused}, {"log", m.log}, {"html", m.html}, {"quit", m.quit}};
}

json ToJson(const PageRequest& m) {
  json out = {{"action", m.action}};
  if (m.action == "set") {
    out["name"] = m.name;
    out["value"] = m.value;
  } else if (m.action == "press") {
    out["button"] = m.button;
  }
  return out;
}

bool Read(const json& message, ShuttingDown&) { return Has(message, "over"); }

bool Read(const json& message, Reloading& m) {
  if (!Has(message, "reload") || !message["reload"].is_number_integer()) return false;
  m.number = message["reload"].get<int>();
  m.stamp = TextAt(message, "stamp");
  return true;
}

bool Read(const json& message, Reloaded& m) {
  if (!Has(message, "reloaded")) return false;
  m.number = NumberAt(message, "reloaded", 0);
  return true;
}

bool Read(const json& message, Waiting&) { return Has(message, "waiting"); }

bool Read(const json& message, Kept& m) {
  if (!Has(message, "kept") || !message["kept"].is_string()) return false;
  m.path = TextAt(message, "kept");
  m.number = NumberAt(message, "number", 0);
  return true;
}

bool Read(const json& message, Restoring& m) {
  if (!Has(message, "restoring")) return false;
  m.number = NumberAt(message, "restoring", 0);
  return true;
}

bool Read(const json& message, Restored& m) {
  if (!Has(message, "restored")) return false;
  m.ok = FlagAt(message, "restored");
  return true;
}

// Any order from a watch's supervisor that is not code is a reload.
bool Read(const json& message, ReloadNow&) {
  RunCode code;
  return message.is_object() && !Read(message, code);
}

bool Read(const json& message, RunCode& m) {
  if (!Has(message, "code") || !message["code"].is_string()) return false;
  m.code = message["code"].get<std::string>();
  return true;
}

bool Read(const json& message, CycleBegins& m) {
  if (!Has(message, "cycle")) return false;
  m.cycle = NumberAt(message, "cycle", 0);
  return true;
}

bool Read(const json& message, LoadedAs& m) {
  if (!Has(message, "plugin")) return false;
  m.plugin = TextAt(message, "plugin");
  return true;
}

bool Read(const json& message, CycleFacts& m) {
  if (!Has(message, "facts")) return false;
  m.facts = message["facts"];
  return true;
}

bool Read(json&& message, CycleFacts& m) {
  if (!Has(message, "facts")) return false;
  m.facts = std::move(message["facts"]);
  return true;
}

bool Read(const json& message, CyclesDone&) { return Has(message, "done"); }

bool Read(const json& message, ActionBegins& m) {
  if (!Has(message, "drive") || !message["drive"].is_object()) return false;
  const json& d = message["drive"];
  m.key = TextAt(d, "key");
  m.cycle = NumberAt(d, "in", 0);
  m.item = TextAt(d, "item");
  m.callback = TextAt(d, "callback");
  m.action = TextAt(d, "action");
  m.values = TextAt(d, "values");
  return true;
}

bool Read(const json& message, ActionEnds& m) {
  if (!Has(message, "driven") || !message["driven"].is_object()) return false;
  const json& d = message["driven"];
  m.key = TextAt(d, "key");
  m.outcome = TextAt(d, "outcome");
  m.detail = TextAt(d, "detail");
  return true;
}

// The first state has "ready"; a later one answers a state request. Neither
// has "ok", which only an answer has.
bool Read(const json& message, PageState& m) {
  if (!Has(message, "html") || Has(message, "ok")) return false;
  m.ready = FlagAt(message, "ready");
  m.html = TextAt(message, "html");
  m.log = ListAt(message, "log");
  m.open = FlagAt(message, "open");
  m.epoch = TextAt(message, "epoch");
  return true;
}

bool Read(const json& message, Logged& m) {
  if (!Has(message, "logged")) return false;
  m.entry = message["logged"];
  return true;
}

bool Read(const json& message, PageAnswer& m) {
  if (!Has(message, "ok")) return false;
  m.ok = FlagAt(message, "ok");
  m.refused = TextAt(message, "refused");
  m.log = ListAt(message, "log");
  m.html = TextAt(message, "html");
  m.quit = FlagAt(message, "quit");
  return true;
}

bool Read(const json& message, PageRequest& m) {
  if (!message.is_object()) return false;
  m.action = TextAt(message, "action");
  m.name = TextAt(message, "name");
  m.value = TextAt(message, "value");
  m.button = TextAt(message, "button");
  return true;
}

json ToJson(const TestCases& m) {
  return {{"testCases", m.names}, {"skipped", m.skipped}, {"error", m.error}};
}
json ToJson(const CaseStep& m) { return {{"caseStep", m.step}}; }
json ToJson(const CaseEnded& m) {
  json out = {
      {"caseEnded", m.passed}, {"failure", m.failure}, {"log", m.log}, {"seconds", m.seconds}};
  if (m.returned) out["value"] = m.value;
  return out;
}

bool Read(const json& message, TestCases& m) {
  if (!Has(message, "testCases") || !message["testCases"].is_array()) return false;
  m.names.clear();
  for (const json& name : message["testCases"])
    if (name.is_string()) m.names.push_back(name.get<std::string>());
  m.skipped = TextAt(message, "skipped");
  m.error = TextAt(message, "error");
  return true;
}

bool Read(const json& message, CaseStep& m) {
  if (!Has(message, "caseStep")) return false;
  m.step = TextAt(message, "caseStep");
  return true;
}

bool Read(const json& message, CaseEnded& m) {
  if (!Has(message, "caseEnded")) return false;
  m.passed = FlagAt(message, "caseEnded");
  m.failure = TextAt(message, "failure");
  m.log = ListAt(message, "log");
  m.returned = Has(message, "value") && message["value"].is_string();
  m.value = m.returned ? message["value"].get<std::string>() : std::string();
  const auto seconds = message.find("seconds");
  m.seconds = seconds != message.end() && seconds->is_number() ? seconds->get<double>() : 0;
  return true;
}

}  // namespace protocol

}  // namespace cli
