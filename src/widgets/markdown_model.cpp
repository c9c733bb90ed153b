/*
 * Turns text into list rows (Markdown blocks, plain pieces, list items with markers) and fills
 * documents with styled inline runs. A text comes through setText() or from a source object whose
 * change signal calls readSource(); while a source is set, it wins. Growth goes to a parser that
 * answers with a row number and the rows from there on, which replaceTail() puts in place. The
 * parser state and read_ describe the same text, so a change that resets one must renew the other.
 */
#include "widgets/markdown_model.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextDocument>

#include "core/util/overloaded.h"
#include "core/util/text.h"
#include "core/view/markdown_document.h"
#include "design/theme.h"

using namespace Qt::StringLiterals;

namespace q7::ui {
namespace {

// Connects a source object's `text` change signal to the receiver's
// `readSource()`.
QMetaObject::Connection followText(QObject *source, QObject *receiver) {
  // Without a `text` property the lookup yields an invalid property, which has no notify signal
  // either; the connection is then empty and the source is read only when it is set.
  const QMetaObject *type = source->metaObject();
  const QMetaProperty property = type->property(type->indexOfProperty("text"));
  if (!property.hasNotifySignal()) return {};
  // Found by its signature at run time, so readSource() must stay a slot without parameters in the
  // receivers.
  return QObject::connect(source, property.notifySignal(), receiver,
                          receiver->metaObject()->method(receiver->metaObject()->indexOfMethod("readSource()")));
}

}  // namespace

QString MarkdownModel::text() const { return source_ ? source_->property("text").toString() : text_; }

void MarkdownModel::setText(const QString &text) {
  // A text given while a source is set is dropped, not kept for later.
  if (source_ || text == text_) return;
  text_ = text;
  show(parse_.update(text_));
}

void MarkdownModel::setSource(QObject *source) {
  if (source == source_) return;
  disconnect(sourceChanges_);
  source_ = source;
  // Cleared before the first read, so the new source's text is not compared with, or parsed as a
  // continuation of, the old one.
  parse_ = {};
  read_ = {};
  if (source_) sourceChanges_ = followText(source_, this);
  Q_EMIT sourceChanged();
  if (source_)
    readSource();
  else
    show(parse_.update(text_));
}

void MarkdownModel::readSource() {
  if (!source_) return;
  // Held only for this call: the source appends to its text in place.
  const QString text = source_->property("text").toString();
  // After 100 characters read, a text of 120 counts as grown if its characters 36 to 99 equal the
  // 64 kept.
  const bool grew = read_.grew(text);
  if (grew && text.size() == read_.read) return;
  // extend() continues from what the parse already holds, so any other text needs an empty one.
  if (!grew) parse_ = {};
  read_.take(text);
  show(parse_.extend(text));
}

void MarkdownModel::show(markdown::StreamParse::Tail tail) {
  // The tail goes in before closed rows are dropped, since it may hold blocks that this very step
  // closed.
  replaceTail(tail.from, tail.blocks);
  // A long answer keeps only its open blocks: the parse gives the others
  // again from the text when a view makes their rows.
  dropBefore(parse_.closedRows());
  Q_EMIT textChanged();
}

QVariant MarkdownModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  // rows() starts at row dropped(): with 10 dropped, row 12 is rows()[2], while row 3 is parsed
  // again. A source's text has to be passed in because the model holds no copy.
  const markdown::Block block =
      index.row() >= dropped() ? rows()[index.row() - dropped()]
      : source_                ? parse_.closedBlock(index.row(), source_->property("text").toString())
                               : parse_.closedBlock(index.row());
  if (role == gapRole) return index.row() == 0 ? 0 : markdown::gapBefore(block);
  // A role the block's kind lacks gives an invalid value, which NearColumn turns into the
  // property's empty value.
  return std::visit(
      Overloaded{
          [&](const markdown::Para &p) -> QVariant {
            return role == kindRole ? QVariant(u"para"_s) : role == textRole ? QVariant(p.text) : QVariant();
          },
          [&](const markdown::Heading &h) -> QVariant {
            if (role == kindRole) return u"heading"_s;
            if (role == textRole) return h.text;
            if (role == levelRole) return h.level;
            return {};
          },
          [&](const markdown::Quote &q) -> QVariant {
            return role == kindRole ? QVariant(u"quote"_s) : role == textRole ? QVariant(q.text) : QVariant();
          },
          [&](const markdown::Bullet &b) -> QVariant {
            if (role == kindRole) return u"bullet"_s;
            if (role == itemsRole) return b.items;
            if (role == markersRole) return b.markers;
            return {};
          },
          [&](const markdown::Code &c) -> QVariant {
            if (role == kindRole) return u"code"_s;
            if (role == codeRole) return c.code;
            if (role == languageRole) return c.language;
            return {};
          },
          [&](const markdown::Rule &) -> QVariant { return role == kindRole ? QVariant(u"rule"_s) : QVariant(); },
      },
      block);
}

QHash<int, QByteArray> MarkdownModel::roleNames() const {
  // NearColumn matches these names against the delegate's properties and skips a role without a
  // match, so a rename must be made in the delegates too.
  return {{kindRole, "kind"},   {textRole, "blockText"}, {levelRole, "level"}, {gapRole, "gap"},
          {itemsRole, "items"}, {markersRole, "markers"}, {codeRole, "code"},  {languageRole, "language"}};
}

namespace {

// The source's text without blanks at its ends, as a view of it.
QStringView trimmedView(const QString &text) {
  // For "  ab " the bounds end at 2 and 4; a text of blanks alone gives an empty view. The view
  // points into `text`, which must outlive it.
  qsizetype from = 0, to = text.size();
  while (from < to && isTrimSpace(text[from].unicode())) ++from;
  while (to > from && isTrimSpace(text[to - 1].unicode())) --to;
  return QStringView(text).sliced(from, to - from);
}

}  // namespace

QString TextPieces::text() const {
  // toString() copies before the temporary the view points into is gone.
  return source_ ? trimmedView(source_->property("text").toString()).toString() : text_;
}

void TextPieces::setSource(QObject *source) {
  if (source == source_) return;
  disconnect(sourceChanges_);
  source_ = source;
  pieces_ = markdown::PlainPieces(!wholeLines_);
  read_ = {};
  if (source_) sourceChanges_ = followText(source_, this);
  Q_EMIT sourceChanged();
  if (source_)
    readSource();
  else
    replaceRows(pieces_.update(text_).pieces);
}

void TextPieces::readSource() {
  if (!source_) return;
  // Held only for this call: the source appends to its text in place.
  const QString held = source_->property("text").toString();
  const QStringView text = trimmedView(held);
  const bool grew = read_.grew(text);
  // Blanks arriving at the end stop here, as the trimmed text is the same: "a" then "a " changes
  // nothing. Once "a b" is there, the blank counts as growth.
  if (grew && text.size() == read_.read) return;
  if (!grew) pieces_ = markdown::PlainPieces(!wholeLines_);
  read_.take(text);
  markdown::PlainPieces::Tail tail = pieces_.extend(text);
  replaceTail(tail.from, tail.pieces);
  Q_EMIT textChanged();
}

void TextPieces::setText(const QString &text) {
  if (source_ || text == text_) return;
  text_ = text;
  markdown::PlainPieces::Tail tail = pieces_.update(text_);
  replaceTail(tail.from, tail.pieces);
  Q_EMIT textChanged();
}

void TextPieces::setWholeLines(bool wholeLines) {
  if (wholeLines == wholeLines_) return;
  wholeLines_ = wholeLines;
  pieces_ = markdown::PlainPieces(!wholeLines_);
  if (source_) {
    // Without this the unchanged text would count as already read, and readSource() would return
    // before filling the new pieces.
    read_ = {};
    readSource();
    return;
  }
  // The cuts may now fall elsewhere from the first piece on, so all rows are compared, not just a
  // tail.
  replaceRows(pieces_.update(text_).pieces);
  Q_EMIT textChanged();
}

QVariant TextPieces::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rows().size() || role != pieceRole) return {};
  return rows()[index.row()];
}

void MarkdownListItems::setItems(const QStringList &items) {
  if (items == items_) return;
  items_ = items;
  update();
}

void MarkdownListItems::setMarkers(const QStringList &markers) {
  if (markers == markers_) return;
  markers_ = markers;
  update();
}

void MarkdownListItems::update() {
  // Items and markers arrive one after the other while a list grows; an
  // item without its marker yet shows none.
  QList<std::pair<QString, QString>> next;
  next.reserve(items_.size());
  // value() gives an empty string past the end of the markers; markers beyond the last item make
  // no row.
  for (qsizetype i = 0; i < items_.size(); ++i) next.append({items_[i], markers_.value(i)});
  replaceRows(next);
  Q_EMIT changed();
}

QVariant MarkdownListItems::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rows().size()) return {};
  const auto &[text, marker] = rows()[index.row()];
  return role == itemTextRole ? QVariant(text) : role == markerRole ? QVariant(marker) : QVariant();
}

QHash<int, QByteArray> MarkdownListItems::roleNames() const { return {{itemTextRole, "itemText"}, {markerRole, "marker"}}; }

void MarkdownSpans::start() {
  if (started_) return;
  // Set before rewrite(), because write() does nothing until it is true.
  started_ = true;
  rewrite();
}

void MarkdownSpans::write(QTextDocument &document, const QString &, bool) {
  // Style and text changes before start() are stored and signalled but not written. The previous
  // text and the fresh flag can be ignored, since each fill here starts from the whole text.
  if (!started_) return;
  const view::Q7Colors &palette = Theme::instance()->colors();
  view::TextOptions options;
  options.height = lineHeight_;
  if (color_.isValid()) options.color = color_;
  if (tracking_ != 0) options.tracking = tracking_;
  view::TextStyle base = view::q7Text(size_, options);
  // Headings fix their weight without the bias.
  if (weight_ > 0) base.weight = weight_;
  const QScreen *screen = QGuiApplication::primaryScreen();
  // Without a primary screen, 96 dots per inch stand in.
  markdown::fillDocument(document, markdown::parseInline(text()), base, palette,
                         screen ? screen->logicalDotsPerInchY() : 96.0);
}

}  // namespace q7::ui
