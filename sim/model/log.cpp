// The host's log and trace.
#include "model/log.h"

namespace sim {

void Log::Message(const std::wstring& text, int severity) {
  entries_.push_back({text, severity});
  if (sink_) sink_(entries_.back());
}

void Log::Message(std::wstring&& text, int severity) {
  // Takes over the caller's string, so text must not be read after this line; the sink gets the
  // stored entry instead.
  entries_.push_back({std::move(text), severity});
  if (sink_) sink_(entries_.back());
}

void Log::Reset() {
  entries_.clear();
  trace_.clear();
  tracing_ = false;
}

}  // namespace sim
