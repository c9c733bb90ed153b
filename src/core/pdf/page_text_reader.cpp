#include "core/pdf/page_text_reader.h"

#include <deque>

#include "core/pdf/object_parser.h"
#include "core/pdf/stream_filters.h"
#include "core/util/text.h"

namespace q7 {

namespace {

struct ContentWalk {
  const PdfObjects &objects;
  QByteArray out;
  bool any = false;
  bool full = false;
  bool damaged = false;
  int parts = 0;

  void take(const PdfValue &value, int depth) {
    if (full || ++parts > PageTextReader::kMaxContentParts) return;
    if (objects.dangling(value)) {
      damaged = true;
      return;
    }
    PdfValue resolved = objects.resolve(value);
    if (const PdfStream *stream = resolved.asStream()) {
      StreamFilters::Failure failure = StreamFilters::Failure::none;
      std::optional<QByteArray> bytes = StreamFilters::decode(*stream, &failure);
      if (!bytes) {
        full = failure == StreamFilters::Failure::overBudget;
        return;
      }
      // The joined content has the same budget as one inflated stream, so a
      // list that repeats a large stream cannot multiply it; the walk ends
      // at the first part that does not fit.
      if (out.size() + bytes->size() > StreamFilters::kInflateBudget) {
        full = true;
        return;
      }
      out += *bytes;
      out += '\n';
      any = true;
    } else if (const PdfArray *list = resolved.asArray()) {
      if (depth >= PageTextReader::kMaxContentDepth) return;
      for (const PdfValue &element : *list) take(element, depth + 1);
    }
  }
};

template <typename T>
const T *lastOf(const std::deque<PdfValue> &operands, const T *(PdfValue::*get)() const) {
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if (const T *found = ((*it).*get)()) return found;
  }
  return nullptr;
}

}  // namespace

PageContent PageTextReader::contentOf(const PdfDict &page) const {
  ContentWalk walk{objects_, {}, false, false, false, 0};
  walk.take(page.value("Contents"), 0);
  PageContent content{std::nullopt, walk.damaged, walk.full};
  if (walk.any) content.bytes = std::move(walk.out);
  return content;
}

QHash<QByteArray, PdfValue> PageTextReader::fontsOf(const PdfDict &page) const {
  std::shared_ptr<const PdfDict> resources = objects_.dictOf(page.value("Resources"));
  PdfValue node = page.value("Parent");
  for (int up = 0; !resources && up < 16; ++up) {
    std::shared_ptr<const PdfDict> parent = objects_.dictOf(node);
    if (!parent) break;
    resources = objects_.dictOf(parent->value("Resources"));
    node = parent->value("Parent");
  }
  QHash<QByteArray, PdfValue> fonts;
  if (!resources) return fonts;
  std::shared_ptr<const PdfDict> fontMap = objects_.dictOf(resources->value("Font"));
  if (!fontMap) return fonts;
  // A lost font stays a reference, so the reader can tell it from no font.
  for (const auto &entry : fontMap->entries()) {
    fonts.insert(entry.first, objects_.dangling(entry.second) ? entry.second : objects_.resolve(entry.second));
  }
  return fonts;
}

PageText PageTextReader::read(const PdfDict &page) {
  PageText result;
  PageContent content = contentOf(page);
  result.damaged = content.damaged;
  result.oversized = content.oversized;
  if (!content.bytes) return result;
  QHash<QByteArray, PdfValue> fonts = fontsOf(page);

  FontDecoder decoder = FontDecoder::fallback();
  std::deque<PdfValue> operands;
  bool wrote = false;
  QString out;
  auto show = [&](const PdfString &s) {
    DecodedText decoded = decoder.decode(s.bytes);
    out += decoded.text;
    result.unmapped += decoded.unmapped;
    wrote = true;
  };

  ObjectParser parser(*content.bytes);
  try {
    while (!parser.atEnd()) {
      qsizetype before = parser.pos;
      PdfValue value = parser.parse();
      if (parser.pos == before) {
        ++parser.pos;
        continue;
      }
      if (value.isNull()) continue;
      const PdfWord *word = value.asWord();
      if (!word) {
        operands.push_back(std::move(value));
        if (operands.size() > size_t(kMaxOperands)) operands.pop_front();
        continue;
      }
      const QByteArray &op = word->text;
      if (op == "Tf") {
        if (const PdfName *name = lastOf(operands, &PdfValue::asName)) {
          const PdfValue font = fonts.value(name->value);
          if (objects_.dangling(font)) {
            // Reading its codes as Windows-1252 would print glyph numbers as
            // if they were letters.
            result.damaged = true;
            decoder = FontDecoder::unreadable();
          } else {
            const PdfDict *key = objects_.dictOf(font).get();
            auto it = decoders_.constFind(key);
            if (it == decoders_.cend()) it = decoders_.insert(key, FontDecoder::of(font, objects_));
            decoder = *it;
          }
        }
      } else if (op == "Tj") {
        if (const PdfString *s = lastOf(operands, &PdfValue::asString)) show(*s);
      } else if (op == "'" || op == "\"") {
        out += u'\n';
        if (const PdfString *s = lastOf(operands, &PdfValue::asString)) show(*s);
      } else if (op == "TJ") {
        if (const PdfArray *list = lastOf(operands, &PdfValue::asArray)) {
          for (const PdfValue &element : *list) {
            if (const PdfString *s = element.asString()) {
              show(*s);
            } else if (element.isNumber() && element.number() < -200) {
              out += u' ';
            }
          }
        }
      } else if (op == "T*") {
        out += u'\n';
      } else if (op == "Td" || op == "TD") {
        if (!operands.empty() && operands.back().isNumber() && operands.back().number() != 0) out += u'\n';
      } else if (op == "Tm") {
        if (operands.size() >= 6 && operands.back().isNumber() && wrote) out += u'\n';
      } else if (op == "ET") {
        if (wrote) out += u'\n';
      }
      operands.clear();
    }
  } catch (const PdfParseError &) {
    // The page keeps the text read before the value that failed.
  }
  result.text = tidy(out);
  return result;
}

QString PageTextReader::tidy(const QString &text) {
  QString out;
  out.reserve(text.size());
  qsizetype newlines = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      c = u'\n';
    }
    if (c == u'\n') {
      while (!out.isEmpty() && (out.back() == u' ' || out.back() == u'\t')) out.chop(1);
      if (++newlines <= 2) out += c;
      continue;
    }
    // Blanks before a line break vanish with it, so they do not end a run
    // of line breaks.
    if (c != u' ' && c != u'\t') newlines = 0;
    out += c;
  }
  return trim(out);
}

}  // namespace q7
