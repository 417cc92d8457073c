// The layout's item list folded into groups and rows.
#include "pages/layout_tree.h"

namespace sim {

LayoutNode BuildLayoutTree(const LayoutObj& layout) {
  LayoutNode page;
  std::vector<LayoutNode*> open{&page};
  // Groups and rows opened past the deepest allowed, innermost last: they
  // and their ends are left out, and what they hold goes to the deepest.
  std::vector<XSI::siPPGItemType> flattened;
  for (const auto& item : layout.items) {
    if (item->itemType == XSI::siItemGroupEnd || item->itemType == XSI::siItemRowEnd) {
      const XSI::siPPGItemType wanted =
          item->itemType == XSI::siItemGroupEnd ? XSI::siItemGroup : XSI::siItemRow;
      if (!flattened.empty()) {
        if (flattened.back() == wanted) flattened.pop_back();
        continue;
      }
      if (open.size() > 1 && open.back()->item->itemType == wanted) open.pop_back();
      continue;
    }
    const bool opens = item->itemType == XSI::siItemGroup || item->itemType == XSI::siItemRow;
    if (opens && open.size() > static_cast<size_t>(LayoutObj::kMaxNesting)) {
      flattened.push_back(item->itemType);
      page.flattened = true;
      continue;
    }
    open.back()->children.push_back(LayoutNode{item.get(), {}});
    if (opens) open.push_back(&open.back()->children.back());
  }
  return page;
}

}  // namespace sim
