/*
 * Does the arithmetic that places controls on a screenshot and judges whether two texts match.
 * Screen rectangles are divided by scaleOf to reach image pixels, with the clamped helpers keeping
 * extreme coordinates from overflowing. For the areas left over, uncoveredRegions marks grid
 * cells, openRuns joins them across a row, and equal runs grow downward into rectangles. Text is
 * stripped by normalized before similarText tries equality, containment and then levenshtein. No
 * function keeps state between calls.
 */
#include "core/desktop/desktop_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/util/text.h"

namespace q7::desktop_geometry {

namespace {

constexpr qint64 kMaxSide = 1'048'576;
constexpr qint64 kCellWidth = 400;
constexpr qint64 kCellHeight = 300;
constexpr qint64 kTileSide = 2400;

// Rounds up, and returns 0 for a size that is not positive before it divides, so tiles may pass a
// column count of 0 here.
qint64 ceilDiv(qint64 a, qint64 b) { return a <= 0 ? 0 : (a + b - 1) / b; }

bool isSeparator(char16_t c) {
  switch (c) {
    case u'\u00A0':
    case u'·':
    case u':':
    case u'：':
    case u',':
    case u'，':
    case u'.':
    case u'。':
    case u'!':
    case u'！':
    case u'?':
    case u'？':
    case u'-':
    case u'—':
    case u'_':
    case u'(':
    case u')':
    case u'（':
    case u'）':
    case u'[':
    case u']':
    case u'【':
    case u'】':
      return true;
    default:
      return isEcmaSpace(c);
  }
}

QString normalized(QStringView text) {
  QString out = text.toString().toLower();
  out.removeIf([](QChar c) { return isSeparator(c.unicode()); });
  return out;
}

}  // namespace

qint64 roundHalfAway(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double while the largest qint64 is not, so the bounds are tested against
  // it. Casting a double outside the range would be undefined.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  const double rounded = std::round(value);
  if (rounded >= limit) return std::numeric_limits<qint64>::max();
  if (rounded <= -limit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(rounded);
}

qint64 addClamped(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both numbers have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 subtractClamped(qint64 a, qint64 b) {
  qint64 difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Here the direction is reversed: taking away a negative number is what passes the upper end.
  return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

double scaleOf(const DesktopScreenshot &shot) {
  if (shot.rect.width <= 0 || shot.imageWidth <= 0) return 1.0;
  return static_cast<double>(shot.rect.width) / static_cast<double>(shot.imageWidth);
}

// With a screen 3840 wide and an image 1600 wide the scale is 2.4, so a left edge 480 pixels into
// the shot lands at 200. A width of 1 would round to 0 and is raised to 1. Positions are
// subtracted as doubles, which cannot overflow as integers would.
ScreenRect rectToImage(const ScreenRect &rect, const DesktopScreenshot &shot) {
  const double s = scaleOf(shot);
  const auto side = [&](qint64 value) { return std::clamp(roundHalfAway(static_cast<double>(value) / s), qint64{1}, kMaxSide); };
  return {roundHalfAway((static_cast<double>(rect.left) - static_cast<double>(shot.rect.left)) / s),
          roundHalfAway((static_cast<double>(rect.top) - static_cast<double>(shot.rect.top)) / s), side(rect.width),
          side(rect.height)};
}

ScreenRect rectToUserSpace(const ScreenRect &rect, const ScreenRect &screen) {
  return {subtractClamped(rect.left, screen.left), subtractClamped(rect.top, screen.top),
          rect.width > 0 ? rect.width : 1, rect.height > 0 ? rect.height : 1};
}

std::optional<ScreenRect> clampToScreen(const ScreenRect &rect, const ScreenRect &screen) {
  const qint64 x0 = std::max(rect.left, screen.left);
  const qint64 y0 = std::max(rect.top, screen.top);
  const qint64 x1 = std::min(addClamped(rect.left, rect.width), addClamped(screen.left, screen.width));
  const qint64 y1 = std::min(addClamped(rect.top, rect.height), addClamped(screen.top, screen.height));
  // Rectangles that merely touch share an edge but no pixel, and count as apart.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

// The side is shared out evenly instead of cutting full tiles and a thin rest: a width of 5000
// needs 3 columns of at most 1667, giving 1667, 1667 and 1666. A region that fits one tile, or is
// empty both ways, comes back as it is.
QList<ScreenRect> tiles(const ScreenRect &region) {
  const qint64 columns = ceilDiv(region.width, kTileSide);
  const qint64 rows = ceilDiv(region.height, kTileSide);
  if (columns <= 1 && rows <= 1) return {region};
  const qint64 tileWidth = ceilDiv(region.width, columns);
  const qint64 tileHeight = ceilDiv(region.height, rows);
  QList<ScreenRect> out;
  for (qint64 row = 0; row < rows; ++row) {
    for (qint64 column = 0; column < columns; ++column) {
      const qint64 left = column * tileWidth;
      const qint64 top = row * tileHeight;
      const qint64 width = std::min(tileWidth, region.width - left);
      const qint64 height = std::min(tileHeight, region.height - top);
      if (width <= 0 || height <= 0) continue;
      out << ScreenRect{region.left + left, region.top + top, width, height};
    }
  }
  return out;
}

QList<ColumnRun> openRuns(const QList<bool> &open) {
  QList<ColumnRun> runs;
  for (int column = 0; column < open.size(); ++column) {
    if (!open[column]) continue;
    // A run grows only when this column directly follows its end: open, open, closed, open gives
    // (0, 1) and (3, 3).
    if (!runs.isEmpty() && runs.last().end == column - 1)
      runs.last().end = column;
    else
      runs << ColumnRun{column, column};
  }
  return runs;
}

// For a 1000 x 600 image with its top left 400 x 300 covered, row 0 is open in columns 1 to 2 and
// row 1 in 0 to 2. The runs differ, so the first closes as 600 x 300 at (400, 0) and the second as
// 1000 x 300 at (0, 300).
QList<ScreenRect> uncoveredRegions(qint64 width, qint64 height, const QList<ScreenRect> &covered) {
  const qint64 columns = ceilDiv(width, kCellWidth);
  const qint64 rows = ceilDiv(height, kCellHeight);
  if (columns <= 0 || rows <= 0) return {};

  struct Active {
    int start;
    int end;
    qint64 topRow;
  };
  QList<ScreenRect> regions;
  QList<Active> active;
  // The row passed in is the first one below the region. Edges are cut to the image, since the
  // last column and row may be partial cells.
  const auto close = [&](QList<Active> closing, qint64 row) {
    std::sort(closing.begin(), closing.end(), [](const Active &a, const Active &b) { return a.start < b.start; });
    for (const Active &a : closing) {
      const qint64 x0 = a.start * kCellWidth;
      const qint64 x1 = std::min((a.end + 1) * kCellWidth, width);
      const qint64 y0 = a.topRow * kCellHeight;
      const qint64 y1 = std::min(row * kCellHeight, height);
      regions << ScreenRect{x0, y0, x1 - x0, y1 - y0};
    }
  };

  for (qint64 row = 0; row < rows; ++row) {
    const qint64 cellTop = row * kCellHeight;
    const qint64 cellBottom = std::min(cellTop + kCellHeight, height);
    QList<bool> open;
    open.reserve(columns);
    for (qint64 column = 0; column < columns; ++column) {
      const qint64 cellLeft = column * kCellWidth;
      const qint64 cellRight = std::min(cellLeft + kCellWidth, width);
      // One rectangle must hide the whole cell; two that each hide half leave it open. The cell's
      // edges are already cut to the image, so a cover reaching the border is enough.
      const bool hidden = std::any_of(covered.cbegin(), covered.cend(), [&](const ScreenRect &r) {
        return r.left <= cellLeft && r.top <= cellTop && addClamped(r.left, r.width) >= cellRight &&
               addClamped(r.top, r.height) >= cellBottom;
      });
      open << !hidden;
    }
    QList<Active> next;
    for (const ColumnRun &run : openRuns(open)) {
      // Only a run with the very same columns continues a region. Matches are taken out of active,
      // so what remains there has ended and is closed at this row.
      const auto same = std::find_if(active.begin(), active.end(),
                                     [&](const Active &a) { return a.start == run.start && a.end == run.end; });
      if (same != active.end()) {
        next << *same;
        active.erase(same);
      } else {
        next << Active{run.start, run.end, row};
      }
    }
    close(active, row);
    active = next;
  }
  // Regions that reach the bottom row have no later row to end them.
  close(active, rows);
  return regions;
}

// Two rows of the distance table are enough. At the start of a pass previous[j] is the cost of
// turning the first i units of a into the first j of b; the swap makes the finished row previous,
// which is why the answer is read there.
qsizetype levenshtein(QStringView a, QStringView b) {
  std::vector<qsizetype> previous(static_cast<size_t>(b.size()) + 1);
  std::vector<qsizetype> current(previous.size());
  for (size_t j = 0; j < previous.size(); ++j) previous[j] = static_cast<qsizetype>(j);
  for (qsizetype i = 0; i < a.size(); ++i) {
    current[0] = i + 1;
    for (qsizetype j = 0; j < b.size(); ++j) {
      const qsizetype substitute = previous[j] + (a[i] == b[j] ? 0 : 1);
      current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, substitute});
    }
    std::swap(previous, current);
  }
  return previous.back();
}

bool similarText(QStringView a, QStringView b) {
  const QString left = normalized(a);
  const QString right = normalized(b);
  // A text of punctuation alone is empty by now and matches nothing, not even itself.
  if (left.isEmpty() || right.isEmpty()) return false;
  if (left == right) return true;
  const bool leftShorter = left.size() <= right.size();
  const QString &shorter = leftShorter ? left : right;
  const QString &longer = leftShorter ? right : left;
  // A single character is found in too many texts to count as a match by containment.
  if (shorter.size() >= 2 && longer.contains(shorter)) return true;
  // The distance costs the product of both lengths, so longer texts skip it. At 8 units 2 edits
  // pass (0.25) and 3 do not.
  if (longer.size() <= 120)
    return static_cast<double>(levenshtein(shorter, longer)) / static_cast<double>(longer.size()) <= 0.25;
  return false;
}

}  // namespace q7::desktop_geometry
