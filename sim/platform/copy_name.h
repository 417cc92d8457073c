// The file a private copy was made of, by the copy's name alone, for the
// crash report, which names modules by their files: ".~NAME.PID-TOKEN-SIZE.EXT"
// (an earlier host's ".~NAME.PID-N.EXT") is shown as NAME.EXT, the name the
// developer knows. No allocation: a crash handler calls it.
#pragma once

#include <cstddef>

namespace sim {

// Writes the original's name into out (at most size characters, the last a
// NUL) and returns true; false, out untouched, when name is no copy's.
template <class C>
bool CopiedFrom(const C* name, C* out, std::size_t size) {
  std::size_t n = 0;
  while (name[n]) ++n;
  if (n < 5 || size == 0 || name[0] != C('.') || name[1] != C('~')) return false;
  // The copy's tag: hex digits and dashes, a dash among them.
  const auto isTag = [name](std::size_t from, std::size_t to) {
    bool dash = false;
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
      const C c = name[i];
      if (c == C('-'))
        dash = true;
      else if (!((c >= C('0') && c <= C('9')) || (c >= C('a') && c <= C('f')) ||
                 (c >= C('A') && c <= C('F'))))
        return false;
    }
    return dash;
  };
  const auto dotBefore = [name](std::size_t at) {
    for (std::size_t i = at; i-- > 2;)
      if (name[i] == C('.')) return i;
    return std::size_t(0);
  };
  const std::size_t last = dotBefore(n);
  if (last == 0) return false;
  std::size_t stemEnd = 0, extension = n;
  const std::size_t previous = dotBefore(last);
  if (previous != 0 && isTag(previous + 1, last)) {
    stemEnd = previous;  // NAME.TAG.EXT
    extension = last;
  } else if (isTag(last + 1, n)) {
    stemEnd = last;  // NAME.TAG: a file without an extension
  } else {
    return false;
  }
  if (stemEnd <= 2) return false;
  std::size_t k = 0;
  for (std::size_t i = 2; i < stemEnd && k + 1 < size; ++i) out[k++] = name[i];
  for (std::size_t i = extension; i < n && k + 1 < size; ++i) out[k++] = name[i];
  out[k] = C(0);
  return true;
}

}  // namespace sim
