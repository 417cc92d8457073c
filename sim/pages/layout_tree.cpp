// The layout's item list folded into groups and rows.
#include "pages/layout_tree.h"

namespace sim {

LayoutNode BuildLayoutTree(const LayoutObj& layout) {
  LayoutNode page;
  std::vector<LayoutNode*> open{&page};
  for (const auto& item : layout.items) {
    if (item->itemType == XSI::siItemGroupEnd || item->itemType == XSI::siItemRowEnd) {
      const XSI::siPPGItemType wanted =
          item->itemType == XSI::siItemGroupEnd ? XSI::siItemGroup : XSI::siItemRow;
      if (open.size() > 1 && open.back()->item->itemType == wanted) open.pop_back();
      continue;
    }
    open.back()->children.push_back(LayoutNode{item.get(), {}});
    if (item->itemType == XSI::siItemGroup || item->itemType == XSI::siItemRow)
      open.push_back(&open.back()->children.back());
  }
  return page;
}

}  // namespace sim
