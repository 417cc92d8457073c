// The live page's server and the host behind it, as the server asks it:
// the page action's own child (page --serve) or the host a watch
// supervises (watch --serve). The server (page/page_server.h) calls each
// from one thread of its own.
#pragma once

#include <nlohmann/json.hpp>

#include "child/protocol.h"

namespace cli {

class PageLink {
 public:
  virtual ~PageLink() = default;

  // Waits for the host to have its page (or to say there is none yet);
  // false, with xsisim's exit status, when it ended first.
  virtual bool Open(int& status) = 0;

  struct Reply {
    nlohmann::json answer;   // the host's; null when it was lost on the way
    nlohmann::json logged;   // what it logged before it was lost
    nlohmann::json crashed;  // its report when it was lost
    bool fresh = false;      // a fresh host has the page open (Ready())
  };
  // Sends a request and gives its answer.
  virtual Reply Ask(const protocol::PageRequest& request) = 0;
  // Between requests, at least every tenth of a second.
  virtual void BetweenRequests() = 0;
  // True once no host will answer again: the serving ends.
  virtual bool Gone() const = 0;
  // The fresh host's first words: the page as it opened.
  virtual const protocol::PageState& Ready() const = 0;
  // After the serving: xsisim's exit status (failed: an action was refused
  // or lost).
  virtual int Close(bool failed) = 0;
};

}  // namespace cli
