// The interrupt request: a flag, the number of runs in progress and the
// engine's poke, all atomics that a signal handler may touch.
#include "scripting/interrupt.h"

#include <atomic>

namespace sim::interrupt {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<Poke>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

std::atomic<bool> g_requested{false};
std::atomic<int> g_runs{0};
std::atomic<Poke> g_poke{nullptr};

}  // namespace

bool Request() noexcept {
  if (g_runs.load() == 0) return false;
  g_requested.store(true);
  if (Poke poke = g_poke.load()) poke();
  return true;
}

bool Requested() noexcept { return g_requested.load(); }

void SetPoke(Poke poke) noexcept { g_poke.store(poke); }

// Only the host's thread changes the count. The flag is cleared before the
// count rises, so a request made as the run starts is kept, and one left over
// from a run that has ended is not honoured by the next.
RunScope::RunScope() noexcept {
  if (g_runs.load() == 0) g_requested.store(false);
  g_runs.fetch_add(1);
}

RunScope::~RunScope() {
  if (g_runs.fetch_sub(1) == 1) g_requested.store(false);
}

}  // namespace sim::interrupt
