// A page layout as a tree, as both drawings of a page walk it.
#pragma once

#include <string>
#include <vector>

#include "model/objects.h"

namespace sim {

// Groups and rows hold what stands between their start and end items; an
// end without its start is ignored. Groups and rows nested past
// LayoutObj::kMaxNesting are left out, their contents drawn in the deepest.
struct LayoutNode {
  const PPGItemObj* item = nullptr;  // null for the page itself
  std::vector<LayoutNode> children;
  bool flattened = false;  // the page's node: some groups or rows were left out
};

LayoutNode BuildLayoutTree(const LayoutObj& layout);

// What a drawing says under a page whose tree was flattened.
inline std::wstring FlattenedNote() {
  return L"groups and rows nested more than " + std::to_wstring(LayoutObj::kMaxNesting) +
         L" deep are drawn flat";
}

}  // namespace sim
