#pragma once
// Which rows of a long column exist while it scrolls. A long answer is one
// column of thousands of text rows; a row far outside the window costs its
// text item, its laid-out document and its glyphs whether or not anything
// shows it, so only rows near the visible band are made, and the rest keep
// just their place: the height they took, or an estimate until they are
// first made.

#include <QtGlobal>

#include <utility>
#include <vector>

namespace q7::view {

// The vertical band the window shows, in the column's coordinates.
struct Band {
  double top = 0;
  double bottom = 0;
};

// Whether a row from `rowTop` to `rowBottom` is near the band, given whether
// it was near in the last frame. A row comes near once it is within `reveal`
// of the band, so a scroll of less than `reveal` between two frames never
// shows a gap; it goes away only beyond twice that, so a row near the edge
// does not flip every frame while the view creeps.
bool rowDrawn(bool drawnNow, double rowTop, double rowBottom, Band visible, double reveal);

// The places of a column's rows: each row's height as measured once it was
// made, or the mean of the measured ones until then, and the tops that
// follow from them. Rows change mostly at the end (a streamed answer), so
// tops are computed again only from the first row that changed.
class RowPlaces {
 public:
  qsizetype size() const { return qsizetype(heights_.size()); }
  void insert(qsizetype at, qsizetype count);
  void remove(qsizetype at, qsizetype count);
  void clear();

  // The row's height as made; a row never made keeps the estimate.
  void measure(qsizetype row, double height);
  // Rows never made take `height` instead of the mean of the made ones: a
  // column whose rows are alike until the user changes one (a folded tool
  // call) knows them better than a mean that one unfolded row skews. 0
  // goes back to the mean. Kept through `clear`.
  void estimateWith(double height);
  bool measured(qsizetype row) const { return heights_[size_t(row)] >= 0; }
  double height(qsizetype row) const;
  double top(qsizetype row) const;
  double total() const;

  // The rows [first, last) that overlap the span from `from` to `to`.
  std::pair<qsizetype, qsizetype> overlapping(double from, double to) const;

  // Height of a row never made, before any row was.
  static constexpr double kFirstEstimate = 40;

 private:
  double estimate() const;
  void place() const;

  std::vector<double> heights_;  // < 0: never made
  double fixedEstimate_ = 0;
  double measuredSum_ = 0;
  qsizetype measuredCount_ = 0;
  mutable std::vector<double> tops_;  // size() + 1 entries once placed
  mutable qsizetype placedTo_ = 0;    // tops_ are right up to this row
  mutable double placedEstimate_ = kFirstEstimate;
  mutable qsizetype unmadeFrom_ = 0;  // every row before it was made
};

}  // namespace q7::view
