/*
 * Groups lines of text into blocks with hand-written matchers that each follow a regular
 * expression. Parser keeps the raw and the trimmed lines side by side under one cursor: run()
 * skips blank lines and calls next(), which picks the block by its first line, and the chosen
 * reader moves the cursor past the lines it takes. Trimmed lines decide the kind of block; raw
 * ones supply text only for code. The text of the other blocks passes through stripInline() on its
 * way out.
 */
#include "core/doc/block_parser.h"

#include "core/util/text.h"

#include <algorithm>
#include <optional>

namespace q7 {

using namespace Qt::StringLiterals;

qsizetype TableBlock::columns() const {
  qsizetype longest = 0;
  for (const auto &row : rows) longest = std::max(longest, row.size());
  return longest;
}

namespace {

// The characters an ECMAScript "." refuses; "(.*)$" fails on any of them.
bool isLineTerminator(QChar c) {
  const char16_t u = c.unicode();
  return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

qsizetype skipSpaces(QStringView s, qsizetype pos) {
  while (pos < s.size() && isEcmaSpace(s[pos].unicode())) ++pos;
  return pos;
}

// "\s+(.*)$" from pos: the captured rest, or nothing when it does not match.
std::optional<QString> spacedRest(QStringView s, qsizetype pos) {
  const qsizetype start = skipSpaces(s, pos);
  // At least one space must follow the mark, so "#tag" is no heading and "-5" no bullet.
  if (start == pos) return std::nullopt;
  const QStringView rest = s.mid(start);
  if (std::any_of(rest.begin(), rest.end(), isLineTerminator)) return std::nullopt;
  return rest.toString();
}

// "^(#{1,6})\s+(.*)$"
std::optional<HeadingBlock> matchHeading(QStringView s) {
  qsizetype marks = 0;
  while (marks < s.size() && s[marks] == u'#') ++marks;
  // Seven marks are refused rather than cut to six, and the line becomes a paragraph.
  if (marks < 1 || marks > 6) return std::nullopt;
  auto rest = spacedRest(s, marks);
  if (!rest) return std::nullopt;
  return HeadingBlock{int(marks), stripInline(*rest)};
}

// "^[-*+]\s+(.*)$"
std::optional<QString> matchBullet(QStringView s) {
  if (s.isEmpty() || !(s[0] == u'-' || s[0] == u'*' || s[0] == u'+')) return std::nullopt;
  return spacedRest(s, 1);
}

// "^\d+[.)]\s+(.*)$"
std::optional<QString> matchOrdered(QStringView s) {
  qsizetype digits = 0;
  while (digits < s.size() && s[digits] >= u'0' && s[digits] <= u'9') ++digits;
  // The length test guards the read of the mark: a line holding just "2024" stops here.
  if (digits == 0 || digits >= s.size() || !(s[digits] == u'.' || s[digits] == u')'))
    return std::nullopt;
  return spacedRest(s, digits + 1);
}

// One "\s*:?-{2,}:?\s*" group from pos; the position after it, or -1.
qsizetype dashGroup(QStringView s, qsizetype pos) {
  pos = skipSpaces(s, pos);
  if (pos < s.size() && s[pos] == u':') ++pos;
  const qsizetype dashes = pos;
  while (pos < s.size() && s[pos] == u'-') ++pos;
  // The optional colon is not counted, so "--" and ":--:" pass while ":-:" fails.
  if (pos - dashes < 2) return -1;
  if (pos < s.size() && s[pos] == u':') ++pos;
  return skipSpaces(s, pos);
}

// "^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)+\|?$"
bool isDivider(QStringView s) {
  qsizetype pos = 0;
  if (pos < s.size() && s[pos] == u'|') ++pos;
  pos = dashGroup(s, pos);
  if (pos < 0) return false;
  int more = 0;
  while (pos < s.size() && s[pos] == u'|') {
    // pos moves only after a whole group has matched, so on failure it still points at the pipe.
    // In "|--|--|" the last pipe fails here and is taken as the closing one below.
    const qsizetype next = dashGroup(s, pos + 1);
    if (next < 0) break;  // this pipe may still be the closing one
    pos = next;
    ++more;
  }
  // A divider needs two columns or more; "|---|" leaves the count at 0.
  if (more == 0) return false;
  if (pos < s.size() && s[pos] == u'|') ++pos;
  return pos == s.size();
}

// The text of every "<open>[label](target)" becomes its label; the label
// runs to the first "]", the target to the first ")".
QString replaceBracketed(const QString &text, QStringView open) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  while (pos < text.size()) {
    if (QStringView(text).mid(pos).startsWith(open)) {
      const qsizetype labelStart = pos + open.size();
      const qsizetype labelEnd = text.indexOf(u']', labelStart);
      if (labelEnd >= 0 && labelEnd + 1 < text.size() && text[labelEnd + 1] == u'(') {
        const qsizetype targetEnd = text.indexOf(u')', labelEnd + 2);
        if (targetEnd >= 0) {
          out += QStringView(text).mid(labelStart, labelEnd - labelStart);
          pos = targetEnd + 1;
          continue;
        }
      }
    }
    // Without the complete form just one character is copied and the search goes on behind it, so
    // "[a] b" stays as written.
    out += text[pos];
    ++pos;
  }
  return out;
}

class Parser {
 public:
  explicit Parser(const QString &text) {
    QString unified = text;
    // Code lines are taken raw, so a carriage return left here would end up in the code text.
    unified.replace(u"\r\n"_s, u"\n"_s);
    lines_ = unified.split(u'\n');
    for (const auto &line : lines_) trimmed_.append(trim(line));
  }

  QList<DocBlock> run() {
    QList<DocBlock> blocks;
    while (index_ < lines_.size()) {
      if (trimmed_[index_].isEmpty()) {
        ++index_;
        continue;
      }
      blocks.append(next());
    }
    return blocks;
  }

 private:
  bool isTableStart(qsizetype i) const {
    // The bounds test must come before the look at the following line; a row on the last line
    // starts no table.
    return trimmed_[i].startsWith(u'|') && i + 1 < lines_.size() && isDivider(trimmed_[i + 1]);
  }

  // Whether a paragraph ends before line i.
  bool endsParagraph(qsizetype i) const {
    // A line that may open another block ends the paragraph without a blank line between them.
    // "#tag" does so too and then starts a paragraph of its own.
    const QString &t = trimmed_[i];
    return t.isEmpty() || t.startsWith(u'#') || t.startsWith(u"```") || t.startsWith(u'>') ||
           matchBullet(t) || matchOrdered(t) || isTableStart(i);
  }

  DocBlock next() {
    const QString &line = trimmed_[index_];
    if (line.startsWith(u"```")) return code();
    if (auto heading = matchHeading(line)) {
      // The matchers only look, so the cursor is moved here; the other readers move it themselves.
      ++index_;
      return *heading;
    }
    if (isTableStart(index_)) return table();
    if (line.startsWith(u'>')) return quote();
    if (matchBullet(line)) return BulletBlock{items(matchBullet)};
    if (matchOrdered(line)) return OrderedBlock{items(matchOrdered)};
    return paragraph();
  }

  CodeBlock code() {
    QStringList collected;
    // The opening line is dropped together with a language name behind the backticks. Without a
    // closing fence the block runs to the end of the text.
    ++index_;
    while (index_ < lines_.size() && !trimmed_[index_].startsWith(u"```"))
      collected.append(lines_[index_++]);
    if (index_ < lines_.size()) ++index_;  // the closing fence
    return CodeBlock{collected.join(u'\n')};
  }

  TableBlock table() {
    TableBlock block;
    block.rows.append(splitRow(trimmed_[index_]));
    // isTableStart() has seen both lines, so the step of two stays in bounds.
    index_ += 2;  // the header and the divider
    while (index_ < lines_.size() && trimmed_[index_].startsWith(u'|'))
      block.rows.append(splitRow(trimmed_[index_++]));
    return block;
  }

  QuoteBlock quote() {
    QStringList collected;
    while (index_ < lines_.size() && trimmed_[index_].startsWith(u'>')) {
      // One level of mark is removed: ">> a" yields "> a", and a bare ">" keeps an empty line in
      // the quote.
      QStringView rest = QStringView(trimmed_[index_++]).mid(1);
      if (!rest.isEmpty() && isEcmaSpace(rest[0].unicode())) rest = rest.mid(1);
      collected.append(stripInline(rest.toString()));
    }
    return QuoteBlock{collected.join(u'\n')};
  }

  // The run ends at the first line the matcher refuses. A blank line is refused too, so items
  // separated by one become lists of their own.
  template <typename Match>
  QStringList items(Match match) {
    QStringList collected;
    while (index_ < lines_.size()) {
      auto item = match(trimmed_[index_]);
      if (!item) break;
      collected.append(stripInline(*item));
      ++index_;
    }
    return collected;
  }

  // Also takes a "#" line that is no heading, which every other rule
  // refuses, so the walk always moves on and the text is kept.
  ParagraphBlock paragraph() {
    QStringList collected{trimmed_[index_++]};
    while (index_ < lines_.size() && !endsParagraph(index_)) collected.append(trimmed_[index_++]);
    // Joining first lets a link that spans two lines still be recognised.
    return ParagraphBlock{stripInline(collected.join(u' '))};
  }

  QStringList lines_;
  QStringList trimmed_;
  qsizetype index_ = 0;
};

}  // namespace

QList<DocBlock> parseDocumentBlocks(const QString &text) { return Parser(text).run(); }

QString stripInline(const QString &text) {
  // Images must go first, or "![a](b)" would leave "!a". It also resolves an image inside a link:
  // "[![a](b)](c)" becomes "[a](c)", then "a".
  QString out = replaceBracketed(replaceBracketed(text, u"!["), u"[");
  // Marks go whether or not they pair up, so "__init__" reads "init".
  out.replace(u"**"_s, QString());
  out.replace(u"__"_s, QString());
  out.remove(u'`');
  return trim(out);
}

QStringList splitRow(QStringView line) {
  // Cutting the outer pipes makes "|a|b|" two cells, not four; "|a||" keeps its empty second cell.
  if (line.startsWith(u'|')) line = line.mid(1);
  if (line.endsWith(u'|')) line = line.chopped(1);
  QStringList cells;
  for (const auto piece : line.split(u'|')) cells.append(stripInline(piece.toString()));
  return cells;
}

}  // namespace q7
