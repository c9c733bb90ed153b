#include "core/pdf/page_text_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "core/pdf/object_parser.h"
#include "core/pdf/stream_filters.h"
#include "core/util/text.h"

namespace q7 {

namespace {

struct ContentWalk {
  const PdfObjects &objects;
  const std::atomic<bool> *stop = nullptr;
  std::vector<QByteArray> decoded;
  qsizetype size = 0;
  bool any = false;
  bool full = false;
  bool damaged = false;
  bool withheld = false;
  bool stopped = false;
  // The numbers of the objects this walk reached, whatever they held.
  std::unordered_set<qint64> seen;
  std::vector<QByteArray> unreadFilters;

  void take(const PdfValue &value, int depth) {
    using Failure = StreamFilters::Failure;
    if (full || withheld || stopped) return;
    if (stop && stop->load(std::memory_order_relaxed)) {
      stopped = true;
      return;
    }
    if (!objects.budget().take(PageTextReader::kContentPartCost)) {
      withheld = true;
      return;
    }
    // A part reached again (the array that holds it holds itself, or names
    // it twice) adds nothing new: it is left out, so its text is not
    // repeated and no loop of references goes round.
    PdfValue step = value;
    for (int hops = 0; hops < PdfObjects::kMaxRefSteps && step.asRef(); ++hops) {
      const qint64 number = step.asRef()->number;
      if (!seen.insert(number).second) return;
      step = objects.object(number);
    }
    switch (objects.missing(value)) {
      case PdfObjects::Missing::lost:
        damaged = true;
        return;
      case PdfObjects::Missing::withheld:
        withheld = true;
        return;
      case PdfObjects::Missing::none:
        break;
    }
    PdfValue resolved = objects.resolve(value);
    if (const PdfStream *stream = resolved.asStream()) {
      Failure failure = Failure::none;
      QByteArray unsupported;
      // A length that misses its "endstream" is damage even where the data
      // up to the keyword still decode.
      damaged = damaged || stream->lengthWrong;
      std::optional<QByteArray> bytes = objects.decode(*stream, &failure, &unsupported);
      if (!bytes) {
        // Data the filter rejects is a stream with a chunk missing; a
        // filter this reader lacks is no damage, and is named.
        full = failure == Failure::overBudget;
        withheld = failure == Failure::spent;
        damaged = damaged || failure == Failure::corrupt;
        if (failure == Failure::unsupported &&
            std::find(unreadFilters.begin(), unreadFilters.end(), unsupported) == unreadFilters.end()) {
          unreadFilters.push_back(unsupported);
        }
        return;
      }
      // The joined content has the same budget as one inflated stream, so a
      // list that repeats a large stream cannot multiply it; the walk ends
      // at the first part that does not fit.
      if (size + bytes->size() > StreamFilters::kInflateBudget) {
        full = true;
        return;
      }
      size += bytes->size() + 1;
      decoded.push_back(std::move(*bytes));
      any = true;
    } else if (const PdfArray *list = resolved.asArray()) {
      if (depth >= PageTextReader::kMaxContentDepth) return;
      for (const PdfValue &element : *list) take(element, depth + 1);
    }
  }

  // The parts joined, each followed by an LF. Each part goes as soon as it
  // is copied, so the whole is held about once.
  QByteArray joined() {
    if (decoded.size() == 1) {
      QByteArray out = std::move(decoded.front());
      decoded.clear();
      return out;
    }
    QByteArray out(size, Qt::Uninitialized);
    qsizetype at = 0;
    for (QByteArray &part : decoded) {
      std::memcpy(out.data() + at, part.constData(), size_t(part.size()));
      at += part.size();
      out[at++] = '\n';
      part = QByteArray();
    }
    decoded.clear();
    return out;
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
  ContentWalk walk{.objects = objects_, .stop = stop_};
  walk.take(page.value("Contents"), 0);
  PageContent content{std::nullopt, walk.damaged, walk.full, walk.withheld, walk.stopped,
                      std::move(walk.unreadFilters)};
  if (walk.any) content.bytes = walk.joined();
  return content;
}

PageFonts PageTextReader::fontsOf(const PdfDict &page) const {
  using Missing = PdfObjects::Missing;
  PageFonts found;
  // Resources are inherited: the nearest node that has an entry gives them.
  const PdfValue *entry = page.find("Resources");
  PdfValue node = page.value("Parent");
  for (int up = 0; !entry && up < 16; ++up) {
    std::shared_ptr<const PdfDict> parent = objects_.dictOf(node);
    if (!parent) {
      // A lost parent took the resources it may have held.
      found.mapMissing = objects_.missing(node);
      break;
    }
    entry = parent->find("Resources");
    node = parent->value("Parent");
  }
  if (!entry) return found;
  found.mapMissing = objects_.missing(*entry);
  std::shared_ptr<const PdfDict> resources = objects_.dictOf(*entry);
  if (!resources) return found;
  found.mapMissing = objects_.missing(resources->value("Font"));
  std::shared_ptr<const PdfDict> fontMap = objects_.dictOf(resources->value("Font"));
  if (!fontMap) return found;
  for (const auto &font : fontMap->entries()) {
    found.fonts.insert(font.first,
                       objects_.missing(font.second) != Missing::none ? font.second : objects_.resolve(font.second));
  }
  return found;
}

PageText PageTextReader::read(const PdfDict &page, qsizetype maxUnits) {
  using Missing = PdfObjects::Missing;
  PageText result;
  PageContent content = contentOf(page);
  result.damaged = content.damaged;
  result.oversized = content.oversized;
  result.withheld = content.withheld;
  result.stopped = content.stopped;
  result.unreadFilters = content.unreadFilters;
  if (!content.bytes || result.stopped) return result;
  const PageFonts fonts = fontsOf(page);
  auto note = [&](Missing why) {
    result.damaged = result.damaged || why == Missing::lost;
    result.withheld = result.withheld || why == Missing::withheld;
  };

  FontDecoder decoder = FontDecoder::fallback();
  std::deque<PdfValue> operands;
  bool wrote = false;
  QString out;
  auto room = [&] {
    if (out.size() < maxUnits) return true;
    result.cut = true;
    return false;
  };
  // Layout breaks count against the limit too: a page of bare line breaks
  // must not grow without end either.
  auto put = [&](char16_t c) {
    if (room()) out += QChar(c);
  };
  auto show = [&](const PdfString &s) {
    if (!room()) return;
    DecodedText decoded = decoder.decode(s.bytes, maxUnits - out.size());
    out += decoded.text;
    result.unmapped += decoded.unmapped;
    wrote = true;
  };

  ObjectParser parser(*content.bytes);
  PdfBudget operandBudget(kOperandBytes);
  parser.budget = &operandBudget;
  int untilCheck = kStopCheckEvery;
  try {
    while (!parser.atEnd()) {
      if (--untilCheck == 0) {
        untilCheck = kStopCheckEvery;
        if (stopRequested()) {
          result.stopped = true;
          break;
        }
      }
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
          const PdfValue font = fonts.fonts.value(name->value);
          // A font the page does not list is none of the file's; one whose
          // resources were lost might have been any.
          const Missing gone = font.isNull() ? fonts.mapMissing : objects_.missing(font);
          if (gone != Missing::none) {
            // Reading its codes as Windows-1252 would print glyph numbers as
            // if they were letters.
            note(gone);
            decoder = FontDecoder::unreadable(gone);
          } else {
            const PdfDict *key = objects_.dictOf(font).get();
            auto it = decoders_.constFind(key);
            if (it == decoders_.cend()) it = decoders_.insert(key, FontDecoder::of(font, objects_));
            decoder = *it;
            note(decoder.loss());
          }
        }
      } else if (op == "Tj") {
        if (const PdfString *s = lastOf(operands, &PdfValue::asString)) show(*s);
      } else if (op == "'" || op == "\"") {
        put(u'\n');
        if (const PdfString *s = lastOf(operands, &PdfValue::asString)) show(*s);
      } else if (op == "TJ") {
        if (const PdfArray *list = lastOf(operands, &PdfValue::asArray)) {
          for (const PdfValue &element : *list) {
            if (const PdfString *s = element.asString()) {
              show(*s);
            } else if (element.isNumber() && element.number() < -200) {
              put(u' ');
            }
          }
        }
      } else if (op == "T*") {
        put(u'\n');
      } else if (op == "Td" || op == "TD") {
        if (!operands.empty() && operands.back().isNumber() && operands.back().number() != 0) put(u'\n');
      } else if (op == "Tm") {
        if (operands.size() >= 6 && operands.back().isNumber() && wrote) put(u'\n');
      } else if (op == "ET") {
        if (wrote) put(u'\n');
      }
      operands.clear();
      operandBudget = PdfBudget(kOperandBytes);
    }
  } catch (const PdfParseError &) {
    // The page keeps the text read before the value that failed.
  } catch (const PdfOverBudget &) {
    result.withheld = true;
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
