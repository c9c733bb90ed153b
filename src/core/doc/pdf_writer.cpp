/*
 * Lays document blocks out on A4 pages and paints them into a PDF held in memory. Layout measures
 * a block's text with Measurer, wraps it in a slab whose closure can paint it later, and hands the
 * slab to PageFlow, which assigns pages. render() then replays the placed slabs page by page and
 * adds the footers. Measuring and painting share one QPdfWriter, so line breaks and heights match
 * what is drawn. buildPdf runs this on a worker thread and renderPdf on the calling one.
 */
#include "core/doc/pdf_writer.h"

#include "core/util/text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <memory>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// A4 portrait in points, and its margins.
constexpr qreal kLeft = 48;
constexpr qreal kTop = 48;
// 595.28 - 96 leaves 499.28 points of width, and 841.89 - 104 leaves 737.89 of height. That height
// still includes the footer line, which render() takes off before paginating.
constexpr qreal kWidth = 595.28 - 48 - 48;
constexpr qreal kContentHeight = 841.89 - 48 - 56;

QColor grey(int level) { return QColor(level, level, level); }

// Without font bytes, text is held to what PDF's built-in Helvetica can
// show: the single-byte WinAnsi set.
bool isWinAnsi(char16_t c) {
  // Codes below 0x20 pass because text may hold line breaks and tabs, which Measurer::text
  // replaces before layout.
  if (c < 0x20 || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return true;
  static constexpr char16_t kExtra[] = u"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ\u2028";
  // The - 1 keeps the array's terminating null out of the search.
  return std::char_traits<char16_t>::find(kExtra, std::size(kExtra) - 1, c) != nullptr;
}

void requireHelveticaCharacters(const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isWinAnsi(text[i].unicode())) continue;
    // Decoding from position i joins a surrogate pair into one code point, so the message shows
    // the whole character. The hex code is padded to four digits: 0x100 is shown as U+0100.
    const char32_t code = QStringView(text).mid(i).toUcs4().value(0);
    const QString shown = QString::fromUcs4(&code, 1);
    throw PdfLayoutError(u"没有可用的中文字体，PDF 内置的 Helvetica 字体写不出「%1」（U+%2）这个字符。"_s.arg(
        shown, QString::number(code, 16).toUpper().rightJustified(4, u'0')));
  }
}

struct FontSet {
  QString family;  // empty: the built-in Helvetica faces
  QFont font(qreal size, bool bold = false) const {
    QFont font(family.isEmpty() ? u"Helvetica"_s : family);
    // Bold is set for Helvetica alone. A given font serves as the single face, and asking for bold
    // there could make Qt synthesise one.
    if (family.isEmpty()) {
      font.setStyleHint(QFont::SansSerif);
      font.setBold(bold);
    }
    font.setPointSizeF(size);
    // Every glyph from this one font: no fallback to whatever is installed.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
  }
};

struct TextStyle {
  qreal size = 12;
  bool bold = false;
  QColor color = Qt::black;
  qreal gap = 0;  // between lines
};

// A paragraph of text broken into lines at a width.
struct Text {
  // Shared because a Text is copied into paint closures that run after the layout pass; the last
  // copy keeps the broken lines alive until they are painted.
  std::shared_ptr<QTextLayout> layout;
  QColor color;
  qreal height = 0;
  // Ascending offsets from the top of the text, one per line; slabs use them as cuts.
  QList<qreal> lineBottoms;

  void draw(QPainter &painter, QPointF at) const {
    painter.setPen(color);
    layout->draw(&painter, at);
  }
};

class Measurer {
 public:
  // The device is not owned and must outlive the measurer and the layouts made with it, since
  // QTextLayout takes its font metrics from it.
  Measurer(FontSet fonts, QPaintDevice *device) : fonts_(std::move(fonts)), device_(device) {}

  Text text(QString content, const TextStyle &style, qreal width,
            Qt::Alignment align = Qt::AlignLeft) const {
    // QTextLayout handles its string as one paragraph, where a line feed does not end the line but
    // a line separator does.
    content.replace(u'\n', QChar::LineSeparator);
    content.replace(u'\t', u"    "_s);
    auto layout = std::make_shared<QTextLayout>(content, fonts_.font(style.size, style.bold), device_);
    QTextOption option(align);
    // Breaking anywhere is the fallback for a word wider than the line, which would otherwise run
    // past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    Text text{layout, style.color, 0, {}};
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(width);
      // The gap goes between lines, not before the first or after the last: two lines of height 12
      // with a gap of 3 end at 12 and 27, and the height is 27.
      if (y > 0) y += style.gap;
      line.setPosition(QPointF(0, y));
      y += line.height();
      text.lineBottoms.append(y);
    }
    layout->endLayout();
    text.height = y;
    return text;
  }

  // The widest line unbroken, and the widest piece that cannot be broken.
  std::pair<qreal, qreal> widths(const QString &content, const TextStyle &style) const {
    QTextLayout layout(content, fonts_.font(style.size, style.bold), device_);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // With no width available a line takes just one unbreakable piece, so the widest line here
      // is the narrowest width that keeps words whole.
      line.setLineWidth(0);
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // At this width no line wraps for lack of room, so only explicit line breaks split the text
    // and the widest line is the natural width.
    const Text whole = text(content, style, 1e7);
    qreal natural = 0;
    for (int i = 0; i < whole.layout->lineCount(); ++i)
      natural = std::max(natural, whole.layout->lineAt(i).naturalTextWidth());
    return {natural, widest};
  }

 private:
  FontSet fonts_;
  QPaintDevice *device_;
};

qreal headingSize(int level) {
  switch (level) {
    case 1: return 18;
    case 2: return 15.5;
    case 3: return 13.5;
    default: return 12;
  }
}

PageFlow::Slab textSlab(const Text &text, qreal x = 0) {
  // The closure copies the Text, so the slab does not depend on the caller's variable.
  return {text.height, [text, x](QPainter &p) { text.draw(p, {x, 0}); }, text.lineBottoms};
}

// Column widths from the content: natural widths when they fit, stretched to
// the full width; otherwise every column keeps its longest word and the
// rest of the width goes where the text is longest.
QList<qreal> columnWidths(const QList<qreal> &natural, const QList<qreal> &minimum, qreal width) {
  // With width 500, natural widths 100 and 300 are stretched by 1.25 to 125 and 375. Natural 100
  // and 900 with minimum 50 and 50 do not fit: the 400 left over is shared 50 to 850, giving about
  // 72 and 428. When even the minimums are too wide they are scaled down, and words break inside.
  // The last case divides by a positive number, because there sumNatural > width > sumMinimum.
  qreal sumNatural = 0, sumMinimum = 0;
  for (qsizetype i = 0; i < natural.size(); ++i) {
    sumNatural += natural[i];
    sumMinimum += minimum[i];
  }
  QList<qreal> widths;
  for (qsizetype i = 0; i < natural.size(); ++i) {
    if (sumNatural <= width) widths.append(natural[i] * width / sumNatural);
    else if (sumMinimum >= width) widths.append(minimum[i] * width / sumMinimum);
    else widths.append(minimum[i] + (natural[i] - minimum[i]) * (width - sumMinimum) / (sumNatural - sumMinimum));
  }
  return widths;
}

// A visitor for std::visit, called once per block in document order, because PageFlow only moves
// downwards. Its paint closures capture by value: they run after the calls that made them have
// returned. The measurer and the flow are borrowed and must outlive it.
class Layout {
 public:
  Layout(const Measurer &measure, PageFlow &flow) : measure_(measure), flow_(flow) {}

  void title(const QString &title) {
    const Text text = measure_.text(title, {.size = 22, .bold = true}, kWidth);
    // The centre of the 1 point rule: 2.83 below the text plus half the stroke. The slab adds the
    // other half, so its height covers the whole line.
    const qreal lineY = text.height + 2.83 + 0.5;
    flow_.placeWhole({lineY + 0.5,
                      [text, lineY](QPainter &p) {
                        text.draw(p, {0, 0});
                        p.setPen(QPen(Qt::black, 1));
                        p.drawLine(QPointF(0, lineY), QPointF(kWidth, lineY));
                      },
                      {}},
                     0, 18);
  }

  void operator()(const HeadingBlock &b) {
    flow_.placeWhole(textSlab(measure_.text(b.text, {.size = headingSize(b.level), .bold = true}, kWidth)), 14, 6);
  }

  void operator()(const ParagraphBlock &b) {
    flow_.placeWhole(textSlab(measure_.text(b.text, {.size = 11, .gap = 3}, kWidth)), 0, 8);
  }

  void operator()(const BulletBlock &b) {
    QStringList marks;
    for (qsizetype i = 0; i < b.items.size(); ++i) marks.append(u"•"_s);
    list(b.items, marks, 12);
  }

  void operator()(const OrderedBlock &b) {
    QStringList marks;
    // Numbers start at 1 again in each ordered block.
    for (qsizetype i = 0; i < b.items.size(); ++i) marks.append(QString::number(i + 1) + u"."_s);
    list(b.items, marks, 18);
  }

  void operator()(const QuoteBlock &b) {
    // The text is wrapped 12 points narrower because it is drawn 12 points in, clear of the 2
    // point bar.
    const Text text = measure_.text(b.text, {.size = 10.5, .color = grey(97), .gap = 2}, kWidth - 12);
    flow_.placeWhole({text.height,
                      [text](QPainter &p) {
                        p.fillRect(QRectF(0, 0, 2, text.height), grey(189));
                        text.draw(p, {12, 0});
                      },
                      {}},
                     0, 8);
  }

  // The page theme's face: no monospaced face is embedded.
  void operator()(const CodeBlock &b) {
    const Text text = measure_.text(b.text, {.size = 9, .gap = 1.5}, kWidth - 16);
    // The 16 is 8 points of padding above and below; the text width above loses the same for the
    // two sides.
    const qreal height = text.height + 16;
    flow_.placeWhole({height,
                      [text, height](QPainter &p) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(grey(245));
                        p.drawRoundedRect(QRectF(0, 0, kWidth, height), 3, 3);
                        text.draw(p, {8, 8});
                      },
                      {}},
                     0, 10);
  }

  void operator()(const TableBlock &b) {
    // With no rows nothing is placed, not even the space around a table.
    if (b.rows.isEmpty()) return;
    const qsizetype columns = b.columns();
    const auto styleOf = [](qsizetype row) { return TextStyle{.size = 9.5, .bold = row == 0}; };
    // 10 is the horizontal padding, 5 on each side, so a column of empty cells still gets a width.
    // The loops below index these lists by cell, so columns() has to cover the longest row.
    QList<qreal> natural(columns, 10), minimum(columns, 10);
    for (qsizetype r = 0; r < b.rows.size(); ++r) {
      for (qsizetype c = 0; c < b.rows[r].size(); ++c) {
        const auto [wide, narrow] = measure_.widths(b.rows[r][c], styleOf(r));
        natural[c] = std::max(natural[c], wide + 10);
        minimum[c] = std::max(minimum[c], narrow + 10);
      }
    }
    const QList<qreal> widths = columnWidths(natural, minimum, kWidth);

    QList<PageFlow::Slab> rows;
    for (qsizetype r = 0; r < b.rows.size(); ++r) {
      QList<Text> cells;
      qreal height = 0;
      QList<qreal> cuts;
      for (qsizetype c = 0; c < columns; ++c) {
        // A short row is filled up with empty cells, which keeps the cells in step with the column
        // widths.
        const QString content = c < b.rows[r].size() ? b.rows[r][c] : QString();
        cells.append(measure_.text(content, styleOf(r), widths[c] - 10));
        height = std::max(height, cells.last().height + 8);
        // Cell text starts 4 points below the row's top, so its line ends are shifted by the same
        // 4.
        for (const qreal bottom : cells.last().lineBottoms) cuts.append(bottom + 4);
      }
      // The cells' line ends were appended column by column; PageFlow takes the last cut that
      // fits, which is the lowest one only in ascending order.
      std::sort(cuts.begin(), cuts.end());
      const bool header = r == 0;
      rows.append({height,
                    [cells, widths, height, header](QPainter &p) {
                      // Filled first, so that text and borders are painted over the shading.
                      if (header) p.fillRect(QRectF(0, 0, kWidth, height), grey(239));
                      qreal x = 0;
                      for (qsizetype c = 0; c < cells.size(); ++c) {
                        cells[c].draw(p, {x + 5, 4});
                        x += widths[c];
                      }
                      p.setPen(QPen(grey(189), 0.5));
                      p.drawLine(QPointF(0, 0), QPointF(kWidth, 0));
                      p.drawLine(QPointF(0, height), QPointF(kWidth, height));
                      x = 0;
                      p.drawLine(QPointF(0, 0), QPointF(0, height));
                      for (const qreal w : widths) {
                        x += w;
                        p.drawLine(QPointF(x, 0), QPointF(x, height));
                      }
                    },
                    cuts});
    }
    flow_.placeSequence(rows, 4, 10);
  }

 private:
  void list(const QStringList &items, const QStringList &marks, qreal markWidth) {
    QList<PageFlow::Slab> rows;
    for (qsizetype i = 0; i < items.size(); ++i) {
      const Text mark = measure_.text(marks[i], {}, markWidth);
      const Text text = measure_.text(items[i], {.size = 11, .gap = 2}, kWidth - markWidth);
      // Mark and text form one slab, so they stay together when the item moves to a new page. The
      // cuts follow the text's lines, not the mark's.
      rows.append({std::max(mark.height, text.height),
                   [mark, text, markWidth](QPainter &p) {
                     mark.draw(p, {0, 0});
                     text.draw(p, {markWidth, 0});
                   },
                   text.lineBottoms});
    }
    flow_.placeSequence(rows, 0, 8);
  }

  const Measurer &measure_;
  PageFlow &flow_;
};

// Every text the document will show, for the Helvetica check.
QString allText(const QList<DocBlock> &blocks, const QString &title) {
  // The pieces are joined without regard to layout, as only the characters matter. Block types
  // other than lists and tables must have a text member, or the last branch does not compile.
  QString all = title;
  for (const auto &block : blocks) {
    std::visit(
        [&](const auto &b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, BulletBlock> || std::is_same_v<T, OrderedBlock>) all += b.items.join(u' ');
          else if constexpr (std::is_same_v<T, TableBlock>)
            for (const auto &row : b.rows) all += row.join(u' ');
          else all += b.text;
        },
        block);
  }
  return all;
}

QByteArray render(const QList<DocBlock> &blocks, const QString &family, const QString &title) {
  // Checked before any layout, so an unsupported character is reported instead of being drawn
  // wrongly.
  if (family.isEmpty()) requireHelveticaCharacters(allText(blocks, title));

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  // Must be set before anything is measured, because font metrics follow the device's resolution.
  writer.setResolution(72);  // one unit is one point
  writer.setPageSize(QPageSize(QPageSize::A4));
  // With no margins the origin is the corner of the sheet, and kLeft and kTop place the content.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  if (!title.isEmpty()) writer.setTitle(title);

  const Measurer measure(FontSet{family}, &writer);
  // Its height stands for the footer on every page; taking it off the flow's height keeps slabs
  // above the footer.
  const Text footerProbe = measure.text(u"0 / 0"_s, {.size = 9}, kWidth);
  PageFlow flow(kContentHeight - footerProbe.height);
  Layout layout(measure, flow);
  // A title of spaces alone is not printed, though it still goes into the PDF's metadata above.
  if (!trim(title).isEmpty()) layout.title(title);
  for (const auto &block : blocks) std::visit(layout, block);

  // The page count is known only now, so the footers are painted last.
  QPainter painter;
  if (!painter.begin(&writer)) throw PdfLayoutError(u"PDF 写不出来：绘图设备打不开。"_s);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto &pages = flow.pages();
  for (qsizetype n = 0; n < pages.size(); ++n) {
    // painter.begin() has already opened the first page. PageFlow starts with one empty page, so a
    // document without blocks still yields a page with its footer.
    if (n > 0) writer.newPage();
    for (const auto &placed : pages[n]) {
      painter.save();
      // Subtracting from moves the slab up so that its band lands at y: a band starting at 700,
      // placed at y 0, puts the slab's top at 48 - 700 = -652.
      painter.translate(kLeft, kTop + placed.y - placed.from);
      // A cut slab's closure still paints the whole slab, and the clip leaves just this band. It
      // is 2 points wider on each side, so border strokes at the edges are not trimmed.
      if (placed.partial) painter.setClipRect(QRectF(-2, placed.from, kWidth + 4, placed.height));
      placed.paint(painter);
      painter.restore();
    }
    const QString footer = u"%1 / %2"_s.arg(n + 1).arg(pages.size());
    const Text text = measure.text(footer, {.size = 9, .color = grey(117)}, kWidth, Qt::AlignRight);
    text.draw(painter, {kLeft, kTop + kContentHeight - text.height});
  }
  // Ending the painter finishes the PDF, so bytes is complete only after this.
  painter.end();
  return bytes;
}

// Each distinct font is registered once per process; the database keeps it.
// Several renders may run at once on worker threads, hence the lock.
QString registerFont(const QByteArray &font) {
  static QMutex mutex;
  static QHash<QByteArray, QString> families;
  // Held through the registration as well, so two renders with the same new font cannot both add
  // it.
  const QMutexLocker lock(&mutex);
  // Keyed by hash, so the table need not hold the font data. A font that fails to load is not
  // recorded and is tried again next time.
  const QByteArray key = QCryptographicHash::hash(font, QCryptographicHash::Sha256);
  if (auto known = families.constFind(key); known != families.constEnd()) return *known;
  const int id = QFontDatabase::addApplicationFontFromData(font);
  const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (names.isEmpty()) throw PdfLayoutError(u"给的字体文件读不出来，不是可用的 TrueType 字体。"_s);
  families.insert(key, names.first());
  return names.first();
}

// The outcome of a worker run: either the bytes or the message of a PdfLayoutError.
struct Rendered {
  QByteArray bytes;
  std::optional<QString> error;
};

}  // namespace

QByteArray renderPdf(const QList<DocBlock> &blocks, const std::optional<QByteArray> &font, const QString &title) {
  return render(blocks, font ? registerFont(*font) : QString(), title);
}

QCoro::Task<QByteArray> buildPdf(QList<DocBlock> blocks, std::optional<QByteArray> font, QString title) {
  // Hashing and parsing a large CJK font takes long enough to be kept off
  // the calling thread too; the font database may be used from any thread.
  QFuture<Rendered> future = QtConcurrent::run(
      [blocks = std::move(blocks), font = std::move(font), title = std::move(title)]() -> Rendered {
    // A layout error leaves the worker as a plain value and is thrown again below, in the
    // coroutine, where the awaiting caller receives it.
    try {
      return {render(blocks, font ? registerFont(*font) : QString(), title), std::nullopt};
    } catch (const PdfLayoutError &error) {
      return {{}, error.message()};
    }
  });
  Rendered rendered = co_await future;
  if (rendered.error) throw PdfLayoutError(*rendered.error);
  co_return rendered.bytes;
}

}  // namespace q7
