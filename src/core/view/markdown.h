#pragma once
// The small Markdown language of chat answers: fenced code, rules, headings,
// quotes, flat lists and paragraphs; inline code, bold, strike-through,
// italics, links and bare web addresses. No tables, images, HTML or escapes:
// whatever does not match shows literally, and the parser never fails.
// Everything here is plain data; the view turns spans into formatted runs
// without ever handing model text to a rich-text parser.

#include <QList>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace q7::markdown {

// A paragraph longer than `kParagraphChunk` units is shown as several, each
// after the first `continued`: cut at a line's end or after a sentence, so a
// paragraph that streams lays out its last piece, not all of it.
constexpr qsizetype kParagraphChunk = 3000;

struct Para {
  QString text;  // the lines trimmed and joined with one blank
  bool continued = false;  // the rest of the paragraph before it

  bool operator==(const Para &) const = default;
};

struct Heading {
  int level = 1;  // 1 to 6
  QString text;

  bool operator==(const Heading &) const = default;
};

struct Quote {
  QString text;

  bool operator==(const Quote &) const = default;
};

// Bullet and numbered lists alike: a bullet list has "•" in every marker, a
// numbered one the digits as written followed by ".".
struct Bullet {
  QStringList items;
  QStringList markers;

  bool operator==(const Bullet &) const = default;
};

struct Code {
  QString code;
  QString language;  // may be empty

  bool operator==(const Code &) const = default;
};

struct Rule {
  bool operator==(const Rule &) const = default;
};

using Block = std::variant<Para, Heading, Quote, Bullet, Code, Rule>;

// Vertical space in pixels above a block that is not the first.
int gapBefore(const Block &block);

QList<Block> parse(const QString &text);

// How a parse that starts again in a cut paragraph goes on: not at all, with
// the next line if it carries the paragraph on, or with the rest of the
// line the cut fell in.
enum class Carry { none, ifParagraph, paragraph };

// Where a parse may start again: the blocks before it, the offset it starts
// at and what it carries on.
struct Restart {
  qsizetype blocks = 0;
  qsizetype offset = 0;
  Carry carry = Carry::none;
};

// The blocks of a text that grows at its end, parsed in time proportional
// to what grew: every block before the last blank line (outside a code
// fence) or the last cut of a long paragraph is closed for good, and a text
// that extends the last one is parsed again only from there. A code fence
// still open goes on from its last whole line: its earlier lines are kept,
// not read again. Any other text is parsed whole.
class StreamParse {
 public:
  // The blocks from `from` on; those before it are the last call's.
  struct Tail {
    qsizetype from = 0;
    QList<Block> blocks;
  };
  Tail update(const QString &text);
  // The same for a text the caller knows to extend the last one it gave
  // (any text, the first time). None of it is kept here, so a text that
  // grows in place is not shared from here between its growths; a later
  // `update` parses whole.
  Tail extend(const QString &text);

  // Rows before it can be had again from the text alone (`closedBlock`): a
  // view of a long answer need not keep them, they never change while the
  // text grows.
  qsizetype closedRows() const { return marks_.empty() ? 0 : marks_.back().blocks; }
  // One of those rows, parsed again from the piece of text it came from (a
  // kilobyte or so, from a point a parse may start again at to the next);
  // the last piece parsed is kept for the rows beside it. After `extend`,
  // the text is the caller's, the last one given or one it grew into.
  Block closedBlock(qsizetype row) const { return closedBlock(row, text_); }
  Block closedBlock(qsizetype row, const QString &text) const;

  // The least length of text between two points kept for `closedBlock`.
  static constexpr qsizetype kPieceSpan = 1024;

 private:
  Tail parseGrown(const QString &text, bool grew);
  // Keeps a point a parse may start again at, the last one a piece apart
  // from the one before it.
  void mark(Restart at);

  // A fence whose opening line is whole and whose closing line has not come.
  struct OpenFence {
    qsizetype block = -1;  // its row; -1 while none is open
    QString marker;
    QString language;
    QString body;  // its whole lines
    bool hasLines = false;
    qsizetype scanned = 0;  // where its next line starts in the text
  };

  Tail parseFrom(const QString &text, qsizetype blocks, qsizetype offset, Carry carry);
  Tail growFence(const QString &text);

  QString text_;
  qsizetype closed_ = 0;
  qsizetype restartAt_ = 0;
  Carry carry_ = Carry::none;
  OpenFence fence_;
  std::vector<Restart> marks_;
  mutable qsizetype pieceMark_ = -1;
  mutable QList<Block> piece_;
};

// Where a long run of text may be cut within `line`: the first position at
// or after `from` just after a sentence ends (a CJK full stop, or ".", "!"
// or "?" and a blank), then any word's start a chunk further, then anything
// a chunk further still. The unit at the cut must be there and not blank, so
// the choice never depends on what has not arrived; 0 when there is none.
qsizetype sentenceCut(QStringView line, qsizetype from);

// Plain text (a model's reasoning) as pieces of about a chunk each, cut at
// a line's end once a piece is that long or within a line as `sentenceCut`
// says, so a view lays out and keeps only the pieces it shows. A text that
// grows at its end hands over only its last pieces.
class PlainPieces {
 public:
  // `withinLines` false: cut only at a line's end (code, whose lines must
  // stay whole).
  explicit PlainPieces(bool withinLines = true) : withinLines_(withinLines) {}

  struct Tail {
    qsizetype from = 0;
    QStringList pieces;
  };
  Tail update(const QString &text);
  // The same for a text the caller knows to extend the last one it gave
  // (any text, the first time); none of it is kept here, so a text that
  // grows in place is not shared from here between its growths.
  Tail extend(QStringView text);

 private:
  Tail piecesFrom(QStringView text);

  bool withinLines_ = true;
  QString text_;
  qsizetype closed_ = 0;     // pieces that can no longer change
  qsizetype closedEnd_ = 0;  // where they end in the text
};

// The ECMAScript patterns that recognise fences, rules, headings, bullet and
// numbered items, in that order.
QStringList blockPatterns();

// Styles a span carries; a nested run keeps the styles of the runs around it.
enum SpanStyle : unsigned {
  plain = 0,
  code = 1u << 0,
  bold = 1u << 1,
  strike = 1u << 2,
  italic = 1u << 3,
  link = 1u << 4,
};

struct Span {
  QString text;
  unsigned style = plain;

  bool operator==(const Span &) const = default;
};

// One block's text (a paragraph, heading, quote or list item) as spans, in
// time linear in its length however its markers are arranged.
QList<Span> parseInline(const QString &text);

// Length of the bare web address starting at `from` ("http://" or
// "https://" and what follows up to white space, brackets or CJK
// punctuation), or 0 when none starts there.
qsizetype bareAddressLength(QStringView text, qsizetype from);

// A code unit that keeps "*" and "_" from opening or closing italics next to
// it: ASCII letters and digits and everything above ASCII.
inline bool isWordUnit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 127;
}

}  // namespace q7::markdown
