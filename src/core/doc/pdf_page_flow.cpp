#include "core/doc/pdf_page_flow.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {
// Rounding in text metrics must not push a slab that fits onto a new page.
constexpr qreal kSlack = 0.01;
}  // namespace

PageFlow::PageFlow(qreal pageHeight) : pageHeight_(pageHeight) {}

void PageFlow::newPage() {
  pages_.append(QList<Placed>{});
  y_ = 0;
}

bool PageFlow::fits(qreal height) const { return y_ + height <= pageHeight_ + kSlack; }

void PageFlow::put(const Slab &slab) {
  if (!fits(slab.height) && y_ > 0) newPage();
  pages_.last().append({y_, 0, slab.height, false, slab.paint});
  y_ += slab.height;
}

void PageFlow::placeWhole(const Slab &slab, qreal spaceBefore, qreal spaceAfter) {
  if (slab.height > pageHeight_ + kSlack)
    throw PdfLayoutError(u"有一块内容（标题、段落、引用或代码块）比一整页还高，放不进任何一页。把它拆成几段，或者写成列表再生成。"_s);
  if (y_ > 0) y_ += spaceBefore;
  put(slab);
  y_ += spaceAfter;
}

void PageFlow::placeSequence(const QList<Slab> &slabs, qreal spaceBefore, qreal spaceAfter) {
  if (y_ > 0) y_ += spaceBefore;
  for (const auto &slab : slabs) {
    if (slab.height <= pageHeight_ + kSlack) put(slab);
    else putCut(slab);
  }
  y_ += spaceAfter;
}

// A slab taller than a page goes down in bands that end at its cuts; a band
// is forced to the page's height only when no cut fits even a fresh page.
void PageFlow::putCut(const Slab &slab) {
  qreal from = 0;
  while (slab.height - from > pageHeight_ - y_ + kSlack) {
    qreal to = from;
    for (const qreal cut : slab.cuts)
      if (cut > from && cut - from <= pageHeight_ - y_ + kSlack) to = cut;
    if (to == from) {
      if (y_ > 0) {
        newPage();
        continue;
      }
      to = from + pageHeight_;
    }
    pages_.last().append({y_, from, to - from, true, slab.paint});
    from = to;
    newPage();
  }
  pages_.last().append({y_, from, slab.height - from, true, slab.paint});
  y_ += slab.height - from;
}

}  // namespace q7
