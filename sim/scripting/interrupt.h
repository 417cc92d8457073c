// Stopping script code from outside it: xsisim::InterruptScripts, called from
// a Ctrl-C handler or another thread while the host's thread runs a script.
//
// A request holds from the moment it is made until the outermost run of
// script code ends, so every run nested in the interrupted one stops too and
// the host's next run starts clear. Duktape polls Requested(); Python cannot
// poll it cheaply, so it gets a poke with the request (it raises
// KeyboardInterrupt).
//
// Request, Requested and the poke touch lock-free atomics only: they are
// async-signal-safe.
#pragma once

namespace sim::interrupt {

// Asks the running script code to stop. False, and nothing asked, when no
// script code runs.
bool Request() noexcept;
// True from a request until the outermost run ends.
bool Requested() noexcept;

// What Request calls besides setting the flag, for an engine that cannot
// poll it; nullptr for none. It must be async-signal-safe.
using Poke = void (*)() noexcept;
void SetPoke(Poke poke) noexcept;

// Marks a run of script code for its length. The outermost one starts and
// ends with no request standing.
class RunScope {
 public:
  RunScope() noexcept;
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

}  // namespace sim::interrupt
