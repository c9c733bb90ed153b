#include "core/view/drawn_rows.h"

namespace q7::view {

bool rowDrawn(bool drawnNow, double rowTop, double rowBottom, Band visible, double reveal) {
  // An empty band means the view is not placed yet: nothing is known to be away.
  if (visible.bottom <= visible.top) return true;
  const double margin = drawnNow ? 2 * reveal : reveal;
  return rowBottom >= visible.top - margin && rowTop <= visible.bottom + margin;
}

}  // namespace q7::view
