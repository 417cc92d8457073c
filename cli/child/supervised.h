// Child hosts one after another, as watch, check and the live page run
// them: each started with --child and the program's own arguments, its
// messages read (its text relayed on the way), its end told, and a fresh one
// started where the caller goes on after a loss.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "child/supervisor.h"

namespace cli {

namespace supervisor {

class Supervised {
 public:
  // args are the program's own, the action's included; relay gets what the
  // children print.
  Supervised(std::vector<std::string> args, std::ostream& relay);

  // Starts a child, the last one having ended, with before ahead of the
  // program's arguments (hidden options a child takes before the action).
  // False, with why, when it could not start.
  bool Start(const std::vector<std::string>& before, std::string& why);
  bool Running() const { return child_ != nullptr; }
  // Children started so far: a later one is a fresh host after a loss.
  int Started() const { return started_; }

  // The running child's next message, as Child::Next. A child's word that
  // its host shuts down (protocol::ShuttingDown) is noted (ShuttingDown) and handed on too.
  Child::Got Next(nlohmann::json& message);
  Child::Got Next(nlohmann::json& message, std::chrono::milliseconds within);
  // Sends the running child a message (protocol.h); false once it has
  // stopped reading, or when none runs.
  template <class M>
  bool Send(const M& message) {
    return child_ && child_->Send(message);
  }

  // Ends the running child's standard input (Child::CloseInput).
  void CloseInput() {
    if (child_) child_->CloseInput();
  }

  // Waits for the running child's end (its output read to the end first)
  // and says how it came; none runs after.
  Ending Wait();
  // True once the child that ran last said its host shuts down: a loss
  // after that is not the work's, and nothing goes on after it.
  bool ShuttingDown() const { return over_; }

  // What a loss costs, as watch and the live page say it after the
  // ending's own words.
  static const char kStateLost[];

 private:
  Child::Got Noted(Child::Got got, const nlohmann::json& message);

  std::vector<std::string> args_;
  std::ostream& relay_;
  std::unique_ptr<Child> child_;
  int started_ = 0;
  bool over_ = false;
};

}  // namespace supervisor

}  // namespace cli
