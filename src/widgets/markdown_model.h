#pragma once
// The blocks of one Markdown text as rows for MarkdownText's view. A text
// that extends the last one is parsed only from its last open block on
// (`markdown::StreamParse`), and only those rows are compared; rows whose
// block did not change keep their items (no reset, no dataChanged), so an
// answer that streams costs what it added, not what it already says.
//
// `MarkdownText` (`src/widgets`): rows from `MarkdownModel`, which parses a grown
// text from its open tail and signals only rows whose block changed (`markdown::diffRows`,
// through `DiffedRows`, the list model base that replaces its rows as a whole
// and signals them row by row), so earlier blocks keep their items while an
// answer streams; a list block's items are rows of `MarkdownListItems` the same
// way, so a growing list keeps the items it shows. Its `text` is an alias of
// the model's, so a long answer is never copied into a script string per
// growth. Each block is a read-only `TextEdit` in PlainText whose document
// `MarkdownSpans` fills run by run (`markdown::fillDocument`: no markup parser,
// no anchors, no images). The first fill waits for the item's
// `Component.onCompleted` (`start()`), when its width, base URL and options are
// in, each of which lays a filled document out again; the runs go in as one
// edit (one layout, not one per run) and the block's layout keeps its shaped
// glyphs, so the render thread draws from them instead of shaping the text
// again; `CodeBlock` copies through the `ClipboardText` singleton. The rows sit
// in a `NearColumn`, which makes a row's item only near the window and lets it
// go beyond two windows, keeping its height; a long answer, opened or
// streamed, then holds what the window shows. A long paragraph comes as
// several rows (`kParagraphChunk`), and a code block and the reasoning show
// their text as pieces of `TextPieces` in a `NearColumn` of their own, each
// piece written by `GrowingText`, so a huge block costs per update what it
// added and holds what shows too. The model itself keeps only the blocks
// still open: the closed ones (`StreamParse::closedRows`) are parsed again
// from their piece of the text when a view makes their rows, so a long
// answer holds its text and not its blocks besides. Copying a whole answer
// or code block copies the model's text, never the items.

#include <QColor>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqml.h>

#include "core/view/markdown.h"
#include "widgets/diffed_rows.h"
#include "widgets/growing_text.h"

namespace q7::ui {

// How far a source's text was read, and its last characters then: a text
// that still holds them there grew at its end since.
struct SourceRead {
  qsizetype read = 0;
  QString end;

  bool grew(QStringView text) const {
    return text.size() >= read && text.sliced(read - end.size(), end.size()) == end;
  }
  void take(QStringView text) {
    read = text.size();
    end = text.right(64).toString();
  }
};

class MarkdownModel : public DiffedRows<markdown::Block> {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // Instead of `text`: an object whose `text` property holds the text,
  // read at each of its change signals and held by no one here between
  // them. An answer that streams grows its text in place, and a text shared
  // with a view would be copied whole at every piece appended. Its text is
  // taken to grow at its end while the characters before the end last read
  // are still there; anything else is parsed whole.
  Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)

 public:
  enum Role { kindRole = Qt::UserRole + 1, textRole, levelRole, gapRole, itemsRole, markersRole, codeRole, languageRole };

  using DiffedRows::DiffedRows;

  QString text() const;
  void setText(const QString &text);
  QObject *source() const { return source_; }
  void setSource(QObject *source);

  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void textChanged();
  void sourceChanged();

 private Q_SLOTS:
  void readSource();

 private:
  void show(markdown::StreamParse::Tail tail);

  QString text_;
  markdown::StreamParse parse_;
  QPointer<QObject> source_;
  QMetaObject::Connection sourceChanges_;
  SourceRead read_;
};

// Plain text (a model's reasoning) as rows of pieces (`markdown::PlainPieces`),
// so a view of it makes and lays out only the pieces near the window, and a
// text that streams changes only its last row.
class TextPieces : public DiffedRows<QString> {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // Cut only at line ends (code); set before the text.
  Q_PROPERTY(bool wholeLines READ wholeLines WRITE setWholeLines NOTIFY textChanged)
  // Instead of `text`, as `MarkdownModel` reads one (a streamed reasoning):
  // its text, shown trimmed, is read at each change and not held between.
  Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)

 public:
  enum Role { pieceRole = Qt::UserRole + 1 };

  using DiffedRows::DiffedRows;

  QString text() const;
  void setText(const QString &text);
  bool wholeLines() const { return wholeLines_; }
  void setWholeLines(bool wholeLines);
  QObject *source() const { return source_; }
  void setSource(QObject *source);

  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return {{pieceRole, "piece"}}; }

 Q_SIGNALS:
  void textChanged();
  void sourceChanged();

 private Q_SLOTS:
  void readSource();

 private:
  QString text_;
  bool wholeLines_ = false;
  markdown::PlainPieces pieces_;
  QPointer<QObject> source_;
  QMetaObject::Connection sourceChanges_;
  // How far the source's trimmed text was read, and its last characters then.
  SourceRead read_;
};

// The items of one list block as rows, so a list that grows keeps the
// items it shows and only its last item's text changes.
class MarkdownListItems : public DiffedRows<std::pair<QString, QString>> {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList items READ items WRITE setItems NOTIFY changed)
  Q_PROPERTY(QStringList markers READ markers WRITE setMarkers NOTIFY changed)

 public:
  enum Role { itemTextRole = Qt::UserRole + 1, markerRole };

  using DiffedRows::DiffedRows;

  QStringList items() const { return items_; }
  void setItems(const QStringList &items);
  QStringList markers() const { return markers_; }
  void setMarkers(const QStringList &markers);

  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void changed();

 private:
  void update();

  QStringList items_;
  QStringList markers_;
};

// Writes one block's inline spans into a text item's document as formatted
// runs; the item shows them read-only and selectable.
class MarkdownSpans : public q7::ui::DocumentText {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
  Q_PROPERTY(double lineHeight READ lineHeight WRITE setLineHeight NOTIFY changed)
  // Weight of plain runs; 0 means the regular weight with the bias.
  Q_PROPERTY(double weight READ weight WRITE setWeight NOTIFY changed)
  Q_PROPERTY(double tracking READ tracking WRITE setTracking NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  using DocumentText::DocumentText;

  double size() const { return size_; }
  void setSize(double size) { setStyle(size_, size); }
  double lineHeight() const { return lineHeight_; }
  void setLineHeight(double height) { setStyle(lineHeight_, height); }
  double weight() const { return weight_; }
  void setWeight(double weight) { setStyle(weight_, weight); }
  double tracking() const { return tracking_; }
  void setTracking(double tracking) { setStyle(tracking_, tracking); }
  QColor color() const { return color_; }
  void setColor(const QColor &color) { setStyle(color_, color); }

  // The first fill, from the text item's Component.onCompleted: by then
  // every property is in and the item has set its document's width, base
  // and options, each of which would lay an earlier filled document out
  // again. Every change after it fills the document anew.
  Q_INVOKABLE void start();

 protected:
  void write(QTextDocument &document, const QString &before, bool fresh) override;

 private:
  template <class T>
  void setStyle(T &held, const T &next) {
    if (held == next) return;
    held = next;
    rewrite();
  }

  bool started_ = false;
  double size_ = 15.5;
  double lineHeight_ = 1.7;
  double weight_ = 0;
  double tracking_ = 0;
  QColor color_;
};

}  // namespace q7::ui
