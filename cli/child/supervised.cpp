#include "child/supervised.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "child/protocol.h"

namespace cli {

namespace supervisor {

const char Supervised::kStateLost[] =
    "the host's state was lost: the scene and the loaded plug-ins";

Supervised::Supervised(std::vector<std::string> args, std::ostream& relay)
    : args_(std::move(args)), relay_(relay) {}

bool Supervised::Start(const std::vector<std::string>& before, std::string& why) {
  if (child_) {
    why = "a child runs already";
    return false;
  }
  over_ = false;
  child_ = std::make_unique<Child>();
  ++started_;
  if (child_->Start(ChildArguments(before, args_), why)) return true;
  child_.reset();
  return false;
}

Child::Got Supervised::Noted(Child::Got got, const nlohmann::json& message) {
  if (got == Child::Got::kMessage && protocol::Is<protocol::ShuttingDown>(message)) over_ = true;
  return got;
}

Child::Got Supervised::Next(nlohmann::json& message) {
  if (!child_) return Child::Got::kEnded;
  return Noted(child_->Next(message, relay_), message);
}

Child::Got Supervised::Next(nlohmann::json& message, std::chrono::milliseconds within) {
  if (!child_) return Child::Got::kEnded;
  return Noted(child_->Next(message, relay_, within), message);
}

Ending Supervised::Wait() {
  if (!child_) return Ending();
  const Ending ending = child_->Wait();
  child_.reset();
  return ending;
}

}  // namespace supervisor

}  // namespace cli
