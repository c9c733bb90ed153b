#pragma once
// Pagination of measured pieces ("slabs") down pages of a fixed content
// height. Slabs placed whole move to the next page when they do not fit;
// slabs of a sequence (list items, table rows) may also break between each
// other, and one taller than a page is cut at its line boundaries.

#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

class QPainter;

namespace q7 {

// A layout failure that the user can act on; the text is one complete
// Chinese sentence.
class PdfLayoutError : public std::runtime_error {
 public:
  explicit PdfLayoutError(const QString &message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString &message() const { return message_; }

 private:
  QString message_;
};

class PageFlow {
 public:
  // Paints the slab with its top-left corner at the painter's origin.
  using Paint = std::function<void(QPainter &)>;

  struct Slab {
    qreal height = 0;
    Paint paint;
    // Offsets from the top (ascending) where a slab taller than a page may
    // be cut; a cut elsewhere would split a line of text.
    QList<qreal> cuts;
  };

  // A slab, or a part of one, on a page: drawn at content offset y, showing
  // the band [from, from + height) of the slab.
  struct Placed {
    qreal y = 0;
    qreal from = 0;
    qreal height = 0;
    bool partial = false;
    Paint paint;
  };

  explicit PageFlow(qreal pageHeight);

  // Space before is dropped at the top of a page. Throws PdfLayoutError
  // when the slab is taller than a page.
  void placeWhole(const Slab &slab, qreal spaceBefore, qreal spaceAfter);
  void placeSequence(const QList<Slab> &slabs, qreal spaceBefore, qreal spaceAfter);

  const QList<QList<Placed>> &pages() const { return pages_; }

 private:
  void newPage();
  bool fits(qreal height) const;
  void put(const Slab &slab);
  void putCut(const Slab &slab);

  qreal pageHeight_;
  qreal y_ = 0;
  QList<QList<Placed>> pages_{{}};
};

}  // namespace q7
