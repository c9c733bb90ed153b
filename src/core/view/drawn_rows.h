#pragma once
// Which rows of a long column the renderer draws while it scrolls. A long
// answer is one column of hundreds of text rows; drawing those far outside
// the window costs every frame as much as the rows on screen, so only rows
// near the visible band are drawn and the rest keep just their place.

namespace q7::view {

// The vertical band the window shows, in the column's coordinates.
struct Band {
  double top = 0;
  double bottom = 0;
};

// Whether a row from `rowTop` to `rowBottom` is drawn in this frame, given
// whether it was drawn in the last one. A row is drawn once it comes within
// `reveal` of the band, so a scroll of less than `reveal` between two frames
// never shows a gap; it is hidden only beyond twice that, so a row near the
// edge does not flip every frame while the view creeps.
bool rowDrawn(bool drawnNow, double rowTop, double rowBottom, Band visible, double reveal);

}  // namespace q7::view
