/*
 * Decides which rows are near the visible band and keeps the arithmetic of their positions.
 * insert, remove and measure record heights and pull placedTo_ back to the first row they touched;
 * the tops are rebuilt later by place, which runs before any top is read. Row numbers are not
 * checked, so callers must stay within size().
 */
#include "core/view/drawn_rows.h"

#include <algorithm>

namespace q7::view {

bool rowDrawn(bool drawnNow, double rowTop, double rowBottom, Band visible, double reveal) {
  // An empty band means the view is not placed yet: nothing is known to be away.
  if (visible.bottom <= visible.top) return true;
  // With reveal 100 and a band ending at 500, a row whose top is 650 isn't made (limit 600), but
  // one already made stays (limit 700).
  const double margin = drawnNow ? 2 * reveal : reveal;
  return rowBottom >= visible.top - margin && rowTop <= visible.bottom + margin;
}

void RowPlaces::insert(qsizetype at, qsizetype count) {
  heights_.insert(heights_.begin() + at, size_t(count), -1.0);
  placedTo_ = std::min(placedTo_, at);
  unmadeFrom_ = std::min(unmadeFrom_, at);
}

void RowPlaces::remove(qsizetype at, qsizetype count) {
  for (qsizetype row = at; row < at + count; ++row) {
    // Rows never made are in neither the sum nor the count, so they must not be taken out of the
    // mean.
    if (heights_[size_t(row)] < 0) continue;
    measuredSum_ -= heights_[size_t(row)];
    --measuredCount_;
  }
  heights_.erase(heights_.begin() + at, heights_.begin() + at + count);
  placedTo_ = std::min(placedTo_, at);
  unmadeFrom_ = std::min(unmadeFrom_, at);
}

void RowPlaces::clear() {
  const double fixed = fixedEstimate_;
  *this = {};
  fixedEstimate_ = fixed;
}

void RowPlaces::estimateWith(double height) { fixedEstimate_ = std::max(0.0, height); }

void RowPlaces::measure(qsizetype row, double height) {
  double &held = heights_[size_t(row)];
  height = std::max(0.0, height);
  if (held == height) return;
  if (held >= 0) {
    measuredSum_ -= held;
  } else {
    ++measuredCount_;
  }
  measuredSum_ += height;
  held = height;
  placedTo_ = std::min(placedTo_, row);
}

double RowPlaces::estimate() const {
  if (fixedEstimate_ > 0) return fixedEstimate_;
  return measuredCount_ > 0 ? measuredSum_ / double(measuredCount_) : kFirstEstimate;
}

double RowPlaces::height(qsizetype row) const {
  const double held = heights_[size_t(row)];
  return held >= 0 ? held : estimate();
}

void RowPlaces::place() const {
  const double guess = estimate();
  // A new mean moves every row after the first one never made.
  if (guess != placedEstimate_ && measuredCount_ < size()) {
    // measure does not move unmadeFrom_, so the search starts there and steps over rows made
    // since. Tops up to and including the row found don't depend on the estimate and are kept.
    const auto unmade = std::find_if(heights_.begin() + std::min(unmadeFrom_, size()), heights_.end(),
                                     [](double h) { return h < 0; });
    unmadeFrom_ = qsizetype(unmade - heights_.begin());
    placedTo_ = std::min(placedTo_, unmadeFrom_);
  }
  placedEstimate_ = guess;
  tops_.resize(heights_.size() + 1);
  if (placedTo_ == 0) tops_[0] = 0;
  for (qsizetype row = placedTo_; row < size(); ++row) tops_[size_t(row + 1)] = tops_[size_t(row)] + height(row);
  placedTo_ = size();
}

double RowPlaces::top(qsizetype row) const {
  place();
  return tops_[size_t(row)];
}

double RowPlaces::total() const { return top(size()); }

std::pair<qsizetype, qsizetype> RowPlaces::overlapping(double from, double to) const {
  place();
  // tops_[i + 1] is where row i ends.
  const auto ends = tops_.begin() + 1;
  const qsizetype first = qsizetype(std::upper_bound(ends, tops_.end(), from) - ends);
  // With tops 0, 10, 30, 60, a span from 10 to 30 gives [1, 2): rows that only touch an edge are
  // left out. The total is not searched, so a span past the end gives last = size().
  const qsizetype last = qsizetype(std::lower_bound(tops_.begin(), tops_.end() - 1, to) - tops_.begin());
  return {first, std::max(first, last)};
}

}  // namespace q7::view
