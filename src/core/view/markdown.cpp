#include "core/view/markdown.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/util/regex.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7::markdown {
namespace {

// The parser trims ECMAScript white space, which has U+3000 and U+FEFF but
// not U+0085 (the general trim set would take that too).
QString trimSpace(QStringView text) {
  qsizetype from = 0, to = text.size();
  while (from < to && isEcmaSpace(text[from].unicode())) ++from;
  while (to > from && isEcmaSpace(text[to - 1].unicode())) --to;
  return text.sliced(from, to - from).toString();
}

QString trimLeftSpace(QStringView text) {
  qsizetype from = 0;
  while (from < text.size() && isEcmaSpace(text[from].unicode())) ++from;
  return text.sliced(from).toString();
}

bool isBlank(const QString &line) { return trimSpace(line).isEmpty(); }

// Compiled once for the process: an answer is parsed again every time it grows.
const QString fencePattern = u"^\\s*(```|~~~)\\s*([^\\s`]*)"_s;
const QString rulePattern = u"^\\s*([-*_])\\s*(\\1\\s*){2,}$"_s;
const QString headingPattern = u"^(#{1,6})\\s+(.*)$"_s;
const QString bulletPattern = u"^(\\s*)([-*+])\\s+(.*)$"_s;
const QString numberedPattern = u"^(\\s*)(\\d{1,3})[.)]\\s+(.*)$"_s;

struct Patterns {
  EcmaRegex fence{fencePattern};
  EcmaRegex rule{rulePattern};
  EcmaRegex heading{headingPattern};
  EcmaRegex bullet{bulletPattern};
  EcmaRegex numbered{numberedPattern};
  EcmaRegex quoteMarker{u"^>\\s?"_s};
};

const Patterns &patterns() {
  static const Patterns instance;
  return instance;
}

bool startsQuote(const QString &line) { return trimLeftSpace(line).startsWith(u'>'); }

// Every block pattern needs one of these as the line's first character after
// white space; most lines of prose have none, and skip the patterns.
bool mayOpenBlock(const QString &line) {
  for (const QChar c : line) {
    if (isEcmaSpace(c.unicode())) continue;
    return QStringView(u"`~-*_#+").contains(c) || (c >= u'0' && c <= u'9');
  }
  return false;
}

// Blocks that open on this line end a paragraph before it.
bool opensOtherBlock(const QString &line) {
  if (startsQuote(line)) return true;
  if (!mayOpenBlock(line)) return false;
  const Patterns &p = patterns();
  return p.fence.test(line) || p.heading.test(line) || p.bullet.test(line) || p.numbered.test(line) ||
         p.rule.test(line);
}

}  // namespace

qsizetype sentenceCut(QStringView line, qsizetype from) {
  from = std::max<qsizetype>(from, 2);
  for (qsizetype at = from; at < line.size(); ++at) {
    const char16_t here = line[at].unicode(), before = line[at - 1].unicode();
    if (isEcmaSpace(here) || line[at].isLowSurrogate()) continue;
    if (QStringView(u"。！？").contains(QChar(before))) return at;
    if (isEcmaSpace(before) && QStringView(u".!?").contains(line[at - 2])) return at;
    if (at >= from + kParagraphChunk && isEcmaSpace(before)) return at;
    if (at >= from + 2 * kParagraphChunk) return at;
  }
  return 0;
}

namespace {

// Reads the lines of a text, "\r\n" read as "\n", and remembers where
// each line starts in it, so a parse can name where it may start again.
class BlockParser {
 public:
  // A code fence the text ends inside, its opening line whole.
  struct Fence {
    qsizetype block = -1;
    QString marker;
    QString language;
    QStringList wholeLines;
    qsizetype lastLineStart = 0;
  };

  explicit BlockParser(QStringView text, Carry carry = Carry::none) : carry_(carry) {
    qsizetype from = 0;
    while (true) {
      const qsizetype end = text.indexOf(u'\n', from);
      if (end < 0) {
        starts_.push_back(from);
        lines_.append(text.sliced(from).toString());
        break;
      }
      QStringView line = text.sliced(from, end - from);
      if (line.endsWith(u'\r')) line.chop(1);
      starts_.push_back(from);
      lines_.append(line.toString());
      from = end + 1;
    }
  }

  // `passed` takes every point on the way where a parse may start again,
  // `restart` the last of them.
  QList<Block> run(Restart *restart = nullptr, std::vector<Restart> *passed = nullptr) {
    QList<Block> blocks;
    while (i_ < lines_.size()) {
      // A blank line that ended with a line break closes every block
      // before it for good: whatever comes later starts anew here. So
      // does the cut of a long paragraph, which says how to go on.
      if (restart && ((i_ > 0 && isBlank(lines_[i_ - 1])) || carry_ != Carry::none)) {
        *restart = {blocks.size(), starts_[size_t(i_)], carry_};
        if (passed) passed->push_back(*restart);
      }
      if (isBlank(lines_[i_])) {
        carry_ = Carry::none;
        ++i_;
        continue;
      }
      const Carry carry = std::exchange(carry_, Carry::none);
      if (carry == Carry::paragraph || (carry == Carry::ifParagraph && !opensOtherBlock(lines_[i_]))) {
        blocks << paragraph(true);
        continue;
      }
      const qsizetype at = blocks.size();
      blocks << next();
      if (fence_.block == -2) fence_.block = at;
    }
    return blocks;
  }

  const Fence &openFence() const { return fence_; }

 private:
  Block next() {
    const Patterns &p = patterns();
    const QString &line = lines_[i_];
    if (!mayOpenBlock(line)) return startsQuote(line) ? quote() : paragraph();
    if (const EcmaMatch fence = p.fence.match(line)) return code(fence.text(1), fence.text(2));
    if (p.rule.test(line)) {
      ++i_;
      return Rule{};
    }
    if (const EcmaMatch heading = p.heading.match(line)) {
      ++i_;
      return Heading{int(heading.length(1)), trimSpace(heading.text(2))};
    }
    if (startsQuote(line)) return quote();
    if (p.numbered.test(line) || p.bullet.test(line)) return list(p.numbered.test(line));
    return paragraph();
  }

  Block code(const QString &marker, const QString &language) {
    QStringList body;
    ++i_;
    const qsizetype first = i_;
    while (i_ < lines_.size() && !trimLeftSpace(lines_[i_]).startsWith(marker)) body << lines_[i_++];
    if (i_ < lines_.size()) {
      ++i_;  // the closing fence
    } else if (first < lines_.size()) {
      // Open, its opening line whole: a stream goes on from its last line.
      fence_ = {-2, marker, language, body.first(body.size() - 1), starts_[size_t(lines_.size() - 1)]};
    }
    return Code{body.join(u'\n'), language};
  }

  Block quote() {
    QStringList parts;
    while (i_ < lines_.size() && startsQuote(lines_[i_])) {
      const QString left = trimLeftSpace(lines_[i_++]);
      parts << patterns().quoteMarker.replace(left, QString());
    }
    return Quote{trimSpace(parts.join(u' '))};
  }

  Block list(bool numbered) {
    const Patterns &p = patterns();
    Bullet list;
    while (i_ < lines_.size()) {
      const QString &line = lines_[i_];
      if (isBlank(line)) break;
      const EcmaMatch item = numbered ? p.numbered.match(line) : p.bullet.match(line);
      if (item) {
        list.markers << (numbered ? item.text(2) + u'.' : u"•"_s);
        list.items << trimSpace(item.text(3));
      } else if (line.startsWith(u"  "_s) && !list.items.isEmpty()) {
        list.items.last() += u' ' + trimSpace(line);
      } else {
        break;
      }
      ++i_;
    }
    return list;
  }

  // The lines of a paragraph, up to a chunk: past it the paragraph is cut
  // at the end of a whole line or within one (`paragraphCut`), and the
  // parse goes on with the rest as a continued paragraph.
  Block paragraph(bool continued = false) {
    QString text;
    const auto add = [&](QStringView part) {
      if (!text.isEmpty()) text += u' ';
      text += trimSpace(part);
    };
    while (true) {
      const QString line = lines_[i_];
      if (const qsizetype cut = text.size() + line.size() >= kParagraphChunk
                                    ? sentenceCut(line, kParagraphChunk - text.size())
                                    : 0) {
        add(QStringView(line).first(cut));
        lines_[i_] = line.sliced(cut);
        starts_[size_t(i_)] += cut;
        carry_ = Carry::paragraph;
        break;
      }
      add(line);
      ++i_;
      if (i_ >= lines_.size() || isBlank(lines_[i_]) || opensOtherBlock(lines_[i_])) break;
      if (text.size() >= kParagraphChunk) {
        carry_ = Carry::ifParagraph;
        break;
      }
    }
    return Para{text, continued};
  }

  QStringList lines_;
  std::vector<qsizetype> starts_;
  qsizetype i_ = 0;
  Carry carry_ = Carry::none;
  Fence fence_;
};

// The first position at or after each index where a marker starts, so that
// looking for a closer never rescans the text: an answer of forty thousand
// "[" and one "]" stays linear.
class NextTable {
 public:
  NextTable(QStringView text, auto startsHere) : next_(size_t(text.size()) + 1) {
    qint32 upcoming = qint32(text.size());
    next_[size_t(text.size())] = upcoming;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
      if (startsHere(text, i)) upcoming = qint32(i);
      next_[size_t(i)] = upcoming;
    }
  }
  // The first start at or after `from` whose marker of `width` units ends by
  // `end`, or nothing.
  std::optional<qsizetype> find(qsizetype from, qsizetype end, qsizetype width = 1) const {
    if (from >= end) return std::nullopt;
    const qsizetype at = next_[size_t(from)];
    if (at + width > end) return std::nullopt;
    return at;
  }

 private:
  std::vector<qint32> next_;
};

auto single(char16_t c) {
  return [c](QStringView text, qsizetype i) { return text[i] == c; };
}
auto doubled(char16_t c) {
  return [c](QStringView text, qsizetype i) { return text[i] == c && i + 1 < text.size() && text[i + 1] == c; };
}

bool endsAddress(char16_t c) {
  static constexpr std::u16string_view stops = u"<>()[]「」【】，。；：！？";
  return isEcmaSpace(c) || stops.find(c) != std::u16string_view::npos;
}

class InlineParser {
 public:
  explicit InlineParser(const QString &text)
      : text_(text),
        backtick_(text_, single(u'`')),
        stars_(text_, doubled(u'*')),
        tildes_(text_, doubled(u'~')),
        star_(text_, single(u'*')),
        underscore_(text_, single(u'_')),
        closeBracket_(text_, single(u']')),
        closeParen_(text_, single(u')')) {}

  QList<Span> run() {
    parse(0, text_.size(), plain);
    flush(plain);
    return spans_;
  }

 private:
  void parse(qsizetype begin, qsizetype end, unsigned style) {
    qsizetype i = begin;
    while (i < end) {
      const char16_t c = text_[i].unicode();
      if (c == u'`') {
        if (const auto j = backtick_.find(i + 1, end); j && *j > i + 1) {
          emit(text_.sliced(i + 1, *j - i - 1), style | code, style);
          i = *j + 1;
          continue;
        }
      }
      if ((c == u'*' || c == u'~') && i + 1 < end && text_[i + 1] == c) {
        const NextTable &pairs = c == u'*' ? stars_ : tildes_;
        if (const auto e = pairs.find(i + 2, end, 2)) {
          flush(style);
          parse(i + 2, *e, style | (c == u'*' ? bold : strike));
          flush(style | (c == u'*' ? bold : strike));
          i = *e + 2;
          continue;
        }
      }
      if (c == u'*' || c == u'_') {
        const bool opens = i == begin || !isWordUnit(text_[i - 1].unicode());
        const auto m = (c == u'*' ? star_ : underscore_).find(i + 1, end);
        if (opens && m && *m > i + 1 && (*m == end - 1 || !isWordUnit(text_[*m + 1].unicode()))) {
          flush(style);
          parse(i + 1, *m, style | italic);
          flush(style | italic);
          i = *m + 1;
          continue;
        }
      }
      if (c == u'[') {
        const auto h = closeBracket_.find(i + 1, end);
        if (h && *h + 1 < end && text_[*h + 1] == u'(') {
          if (const auto g = closeParen_.find(*h + 2, end)) {
            emit(text_.sliced(i + 1, *h - i - 1), style | link, style);
            i = *g + 1;
            continue;
          }
        }
      }
      if (c == u'h') {
        if (const qsizetype length = bareAddressLength(QStringView(text_).first(end), i)) {
          emit(text_.sliced(i, length), style | link, style);
          i += length;
          continue;
        }
      }
      buffer_ += QChar(c);
      ++i;
    }
  }

  void flush(unsigned style) {
    if (buffer_.isEmpty()) return;
    spans_ << Span{buffer_, style};
    buffer_.clear();
  }

  void emit(const QString &text, unsigned spanStyle, unsigned bufferStyle) {
    flush(bufferStyle);
    spans_ << Span{text, spanStyle};
  }

  const QString &text_;
  NextTable backtick_, stars_, tildes_, star_, underscore_, closeBracket_, closeParen_;
  QList<Span> spans_;
  QString buffer_;
};

}  // namespace

int gapBefore(const Block &block) {
  struct Gap {
    int operator()(const Para &p) const { return p.continued ? 0 : 8; }
    int operator()(const Heading &h) const { return h.level <= 2 ? 20 : 16; }
    int operator()(const Quote &) const { return 12; }
    int operator()(const Bullet &) const { return 12; }
    int operator()(const Code &) const { return 12; }
    int operator()(const Rule &) const { return 16; }
  };
  return std::visit(Gap{}, block);
}

QList<Block> parse(const QString &text) { return BlockParser(text).run(); }

StreamParse::Tail StreamParse::update(const QString &text) {
  const bool grew = !text_.isNull() && text.size() >= text_.size() && QStringView(text).startsWith(text_);
  text_ = text;
  return parseGrown(text, grew);
}

StreamParse::Tail StreamParse::extend(const QString &text) {
  text_ = QString();
  return parseGrown(text, true);
}

StreamParse::Tail StreamParse::parseGrown(const QString &text, bool grew) {
  if (!grew) {
    closed_ = 0;
    restartAt_ = 0;
    carry_ = Carry::none;
    fence_ = {};
    marks_.clear();
    pieceMark_ = -1;
    piece_.clear();
  }
  if (fence_.block >= 0) return growFence(text);
  return parseFrom(text, closed_, restartAt_, carry_);
}

// Parses from a point where a parse may start again, and notes where the
// next one may start and the fence the text ends in.
StreamParse::Tail StreamParse::parseFrom(const QString &text, qsizetype blocks, qsizetype offset, Carry carry) {
  BlockParser parser(QStringView(text).sliced(offset), carry);
  Restart restart{0, 0, carry};
  std::vector<Restart> passed;
  Tail tail{blocks, parser.run(&restart, &passed)};
  mark({blocks, offset, carry});
  for (const Restart &at : passed) mark({blocks + at.blocks, offset + at.offset, at.carry});
  closed_ = blocks + restart.blocks;
  restartAt_ = offset + restart.offset;
  carry_ = restart.carry;
  const BlockParser::Fence &open = parser.openFence();
  fence_ = {};
  if (open.block >= 0) {
    fence_.block = blocks + open.block;
    fence_.marker = open.marker;
    fence_.language = open.language;
    fence_.body = open.wholeLines.join(u'\n');
    fence_.hasLines = !open.wholeLines.isEmpty();
    fence_.scanned = offset + open.lastLineStart;
  }
  return tail;
}

// The open fence takes the lines that came: whole lines join its body for
// good; a closing line that is whole closes it and the parse goes on after
// it; the last, unfinished line shows without being kept.
StreamParse::Tail StreamParse::growFence(const QString &text) {
  while (true) {
    const qsizetype end = text.indexOf(u'\n', fence_.scanned);
    QStringView line = QStringView(text).sliced(fence_.scanned, (end < 0 ? text.size() : end) - fence_.scanned);
    if (end >= 0 && line.endsWith(u'\r')) line.chop(1);
    const bool closes = trimLeftSpace(line).startsWith(fence_.marker);
    if (end < 0) {
      Code code{fence_.body, fence_.language};
      if (!closes) {
        if (fence_.hasLines) code.code += u'\n';
        code.code += line;
      }
      return {fence_.block, {code}};
    }
    if (closes) {
      const OpenFence closed = std::exchange(fence_, {});
      Tail tail = parseFrom(text, closed.block + 1, end + 1, Carry::none);
      tail.from = closed.block;
      tail.blocks.prepend(Code{closed.body, closed.language});
      return tail;
    }
    if (fence_.hasLines) fence_.body += u'\n';
    fence_.body += line;
    fence_.hasLines = true;
    fence_.scanned = end + 1;
  }
}

void StreamParse::mark(Restart at) {
  if (!marks_.empty() && at.offset <= marks_.back().offset) return;
  // A point less than a piece past the one before the last takes the
  // last one's place: the pieces stay a piece long, and the newest point
  // ends the last of them.
  if (marks_.size() >= 2 && at.offset - marks_[marks_.size() - 2].offset < kPieceSpan) {
    marks_.back() = at;
    // The piece before it ends further on now.
    if (pieceMark_ >= qsizetype(marks_.size()) - 2) pieceMark_ = -1;
  } else {
    marks_.push_back(at);
  }
}

Block StreamParse::closedBlock(qsizetype row, const QString &text) const {
  if (row < 0 || row >= closedRows()) return {};
  // The last point at or before the row: the next one is past it.
  const auto next = std::upper_bound(marks_.begin(), marks_.end(), row,
                                     [](qsizetype at, const Restart &mark) { return at < mark.blocks; });
  const qsizetype at = qsizetype(next - marks_.begin()) - 1;
  const Restart &from = marks_[size_t(at)];
  // A text that is not the one parsed (a source read later) has no such piece.
  if (next->offset > text.size()) return {};
  if (pieceMark_ != at) {
    piece_ = BlockParser(QStringView(text).sliced(from.offset, next->offset - from.offset), from.carry).run();
    pieceMark_ = at;
  }
  return piece_.value(row - from.blocks);
}

PlainPieces::Tail PlainPieces::update(const QString &text) {
  const bool grew = !text_.isNull() && text.size() >= text_.size() && QStringView(text).startsWith(text_);
  text_ = text;
  if (!grew) closed_ = closedEnd_ = 0;
  return piecesFrom(text);
}

PlainPieces::Tail PlainPieces::extend(QStringView text) {
  text_ = QString();
  return piecesFrom(text);
}

PlainPieces::Tail PlainPieces::piecesFrom(QStringView text) {
  Tail tail{closed_, {}};
  qsizetype from = closedEnd_;
  while (from < text.size()) {
    // A piece ends at the first line end once it is a chunk long, or is cut
    // within a line that runs on; a piece still open ends the text.
    qsizetype at = from;
    qsizetype end = -1, next = -1;
    while (true) {
      const qsizetype lineEnd = text.indexOf(u'\n', at);
      const QStringView line = text.sliced(at, (lineEnd < 0 ? text.size() : lineEnd) - at);
      if (const qsizetype cut = withinLines_ ? sentenceCut(line, kParagraphChunk - (at - from)) : 0) {
        end = next = at + cut;
        break;
      }
      if (lineEnd < 0) break;
      if (lineEnd + 1 - from >= kParagraphChunk) {
        end = lineEnd;
        next = lineEnd + 1;
        break;
      }
      at = lineEnd + 1;
    }
    if (end < 0) {
      tail.pieces << text.sliced(from).toString();
      break;
    }
    tail.pieces << text.sliced(from, end - from).toString();
    ++closed_;
    closedEnd_ = from = next;
  }
  return tail;
}

QStringList blockPatterns() { return {fencePattern, rulePattern, headingPattern, bulletPattern, numberedPattern}; }

QList<Span> parseInline(const QString &text) { return InlineParser(text).run(); }

qsizetype bareAddressLength(QStringView text, qsizetype from) {
  qsizetype i = from;
  if (!text.sliced(i).startsWith(u"http"_s)) return 0;
  i += 4;
  if (i < text.size() && text[i] == u's') ++i;
  if (!text.sliced(std::min(i, text.size())).startsWith(u"://"_s)) return 0;
  i += 3;
  const qsizetype bodyStart = i;
  while (i < text.size() && !endsAddress(text[i].unicode())) ++i;
  return i > bodyStart ? i - from : 0;
}

}  // namespace q7::markdown
