// Which frames of a crash or timeout report's backtrace are shown: a
// plug-in's developer reads the plug-in's own frames, not the twenty frames
// of a script engine between them. Shared by xsisim-report (Linux) and the
// host's own walker (Windows); allocates, so neither runs it on a thread
// that faulted.
#pragma once

#include <cstddef>
#include <vector>

namespace sim::backtrace {

// Set (to anything but "" or "0"), a report shows every frame: xsisim's
// --verbose sets it, and a program that embeds the host may. The reporter
// inherits it with the crashed process's environment.
constexpr char kEveryFrame[] = "XSISIM_FULL_BACKTRACE";

// What a report writes for its frames, in order: a frame, or a count of
// frames folded into one line.
struct Line {
  std::size_t frame;   // the first frame (its index)
  std::size_t folded;  // 0 for the frame itself, else how many frames from it are folded
};

// plugin: for each frame, innermost first, whether it is a plug-in's code.
// Shown: the fault's own frame, every plug-in frame, what a plug-in frame
// called (the frame just inside it: abort, the host's function it asked
// for) and what called a run of them (the host's frame just outside it).
// Every other frame, the host's, its script engines' and the system's, is
// folded with its neighbours into one line (a lone one is shown: its line
// says more than a count). With every, or without a plug-in frame, every
// frame is shown.
inline std::vector<Line> Fold(const std::vector<bool>& plugin, bool every) {
  const std::size_t n = plugin.size();
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) any = any || plugin[i];
  std::vector<Line> lines;
  for (std::size_t i = 0; i < n;) {
    const bool shown =
        every || !any || i == 0 || plugin[i] || (i + 1 < n && plugin[i + 1]) || plugin[i - 1];
    if (shown) {
      lines.push_back({i++, 0});
      continue;
    }
    if (!lines.empty() && lines.back().folded > 0)
      ++lines.back().folded;
    else
      lines.push_back({i, 1});
    ++i;
  }
  for (Line& line : lines)
    if (line.folded == 1) line.folded = 0;
  return lines;
}

}  // namespace sim::backtrace
