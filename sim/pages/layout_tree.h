// A page layout as a tree, as both drawings of a page walk it.
#pragma once

#include <vector>

#include "model/objects.h"

namespace sim {

// Groups and rows hold what stands between their start and end items; an
// end without its start is ignored.
struct LayoutNode {
  const PPGItemObj* item = nullptr;  // null for the page itself
  std::vector<LayoutNode> children;
};

LayoutNode BuildLayoutTree(const LayoutObj& layout);

}  // namespace sim
