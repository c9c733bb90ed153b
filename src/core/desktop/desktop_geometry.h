#pragma once
// The pure pieces of the desktop session: mapping rectangles between screen
// and image pixels, cutting recognition regions into tiles, finding the parts
// of a screenshot no control explains, and the fuzzy text comparison used to
// find an element again and to judge a click's read-back.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

#include "core/desktop/desktop_records.h"

namespace q7::desktop_geometry {

// Half away from zero; NaN gives 0 and values beyond the 64-bit range clamp.
qint64 roundHalfAway(double value);
// a + b, clamped to the 64-bit range instead of overflowing.
qint64 addClamped(qint64 a, qint64 b);
qint64 subtractClamped(qint64 a, qint64 b);

// Screen pixels per image pixel of a shot: 1 when either width is not
// positive.
double scaleOf(const DesktopScreenshot &shot);

// A screen rectangle in the image pixels of shot. Positions are not clamped;
// sizes are at least 1 and at most 1048576.
ScreenRect rectToImage(const ScreenRect &rect, const DesktopScreenshot &shot);
// Relative to the screen's top-left corner, sizes at least 1 (no shot yet).
ScreenRect rectToUserSpace(const ScreenRect &rect, const ScreenRect &screen);
// The intersection, or none when it is empty.
std::optional<ScreenRect> clampToScreen(const ScreenRect &rect, const ScreenRect &screen);

// Recognition tiles of at most 2400 pixels a side, row by row.
QList<ScreenRect> tiles(const ScreenRect &region);

// Runs of open cells in one row, as (first column, last column).
struct ColumnRun {
  int start = 0;
  int end = 0;
  bool operator==(const ColumnRun &) const = default;
};
QList<ColumnRun> openRuns(const QList<bool> &open);

// The parts of a width × height image that no single covering rectangle
// hides, on a grid of 400 × 300 cells, in the order they close.
QList<ScreenRect> uncoveredRegions(qint64 width, qint64 height, const QList<ScreenRect> &covered);

// Edit distance over UTF-16 units.
qsizetype levenshtein(QStringView a, QStringView b);
// Equal after dropping case, blanks and punctuation, one containing the
// other, or within a quarter of the longer one's length.
bool similarText(QStringView a, QStringView b);

}  // namespace q7::desktop_geometry
