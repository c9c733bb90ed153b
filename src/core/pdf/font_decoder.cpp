#include "core/pdf/font_decoder.h"

#include <algorithm>

#include "core/pdf/object_parser.h"
#include "core/pdf/stream_filters.h"

namespace q7 {

namespace {

QString textOf(const PdfString &s) { return FontDecoder::unitsToString(FontDecoder::utf16Units(s.bytes)); }

// The first value of the next entry of a section: a string, or nothing when
// the section ends (at a word, normally its closing keyword, or at the end
// of the data). Values of other kinds are passed over.
std::optional<PdfString> nextEntry(ObjectParser &parser) {
  while (!parser.atEnd()) {
    qsizetype before = parser.pos;
    PdfValue value = parser.parse();
    if (parser.pos == before) ++parser.pos;
    if (value.asWord()) return std::nullopt;
    if (const PdfString *s = value.asString()) return *s;
  }
  return std::nullopt;
}

// What one entry of a map is taken to hold besides its text.
constexpr qint64 kEntryCost = 64;

void insert(CMapTable &map, PdfBudget *budget, qint64 code, QString text) {
  if (budget && !budget->take(kEntryCost + 2 * text.size())) throw PdfOverBudget();
  map.insert(code, std::move(text));
}

void readCharSection(ObjectParser &parser, CMapTable &map) {
  while (std::optional<PdfString> code = nextEntry(parser)) {
    PdfValue target = parser.parse();
    if (const PdfString *text = target.asString()) {
      insert(map, parser.budget, FontDecoder::codeOf(code->bytes), textOf(*text));
    }
  }
}

void readRangeSection(ObjectParser &parser, CMapTable &map) {
  while (std::optional<PdfString> lowString = nextEntry(parser)) {
    PdfValue highValue = parser.parse();
    const PdfString *highString = highValue.asString();
    if (!highString) return;
    qint64 low = FontDecoder::codeOf(lowString->bytes);
    qint64 high = FontDecoder::codeOf(highString->bytes);
    PdfValue target = parser.parse();
    if (const PdfString *text = target.asString()) {
      if (high < low) continue;
      std::vector<uint> units = FontDecoder::utf16Units(text->bytes);
      // A range maps at most 65536 codes.
      quint64 span = std::min<quint64>(quint64(high) - quint64(low), 65535);
      for (quint64 i = 0; i <= span; ++i) {
        qint64 code = qint64(quint64(low) + i);
        insert(map, parser.budget, code,
               units.empty() ? QString() : FontDecoder::unitsToString({units[0] + uint(i)}));
      }
    } else if (const PdfArray *list = target.asArray()) {
      for (size_t i = 0; i < list->size() && high >= low && quint64(i) <= quint64(high) - quint64(low); ++i) {
        if (const PdfString *text = (*list)[i].asString()) {
          insert(map, parser.budget, qint64(quint64(low) + i), textOf(*text));
        }
      }
    } else {
      return;
    }
  }
}

// A simple font's Encoding: a base encoding by name, then its Differences.
// A part the file names but does not hold is said through `loss`.
std::shared_ptr<const SimpleEncoding> encodingOf(const PdfDict &font, const PdfObjects &objects,
                                                 PdfObjects::Missing &loss) {
  using Missing = PdfObjects::Missing;
  loss = objects.missing(font.value("Encoding"));
  if (loss != Missing::none) return nullptr;
  PdfValue encoding = objects.resolve(font.value("Encoding"));
  if (const PdfName *name = encoding.asName()) {
    std::optional<SimpleEncoding> table = standardEncoding(name->value);
    return table ? std::make_shared<const SimpleEncoding>(std::move(*table)) : nullptr;
  }
  std::shared_ptr<const PdfDict> dict = encoding.dictPtr();
  if (!dict) return nullptr;
  for (const char *part : {"BaseEncoding", "Differences"}) {
    loss = objects.missing(dict->value(part));
    if (loss != Missing::none) return nullptr;
  }
  PdfValue baseName = objects.resolve(dict->value("BaseEncoding"));
  std::optional<SimpleEncoding> table =
      baseName.asName() ? standardEncoding(baseName.asName()->value) : std::nullopt;
  if (!table) table = standardEncoding("WinAnsiEncoding");
  PdfValue differences = objects.resolve(dict->value("Differences"));
  const PdfArray *list = differences.asArray();
  if (!list) return std::make_shared<const SimpleEncoding>(std::move(*table));
  qint64 code = -1;
  for (const PdfValue &element : *list) {
    if (const qint64 *start = element.asInt()) {
      code = *start;
    } else if (const PdfName *glyph = element.asName()) {
      if (code >= 0 && code < 256) (*table)[size_t(code)] = glyphText(glyph->value);
      if (code >= 0) ++code;
    }
  }
  return std::make_shared<const SimpleEncoding>(std::move(*table));
}

}  // namespace

qint64 FontDecoder::codeOf(QByteArrayView bytes) {
  quint64 code = 0;
  for (char c : bytes) code = (code << 8) | uchar(c);
  return qint64(code);
}

std::vector<uint> FontDecoder::utf16Units(QByteArrayView bytes) {
  std::vector<uint> units;
  if (bytes.size() == 1) {
    units.push_back(uchar(bytes[0]));
    return units;
  }
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) units.push_back(uint(uchar(bytes[i])) << 8 | uchar(bytes[i + 1]));
  return units;
}

QString FontDecoder::unitsToString(const std::vector<uint> &units) {
  QString out;
  for (uint unit : units) {
    if (unit <= 0xFFFF) {
      out.append(QChar(char16_t(unit)));
    } else if (unit <= 0x10FFFF) {
      char32_t c = unit;
      out.append(QString::fromUcs4(&c, 1));
    }
  }
  return out;
}

CMapTable FontDecoder::parseCMap(QByteArrayView bytes, PdfBudget *budget) {
  CMapTable map;
  ObjectParser parser(bytes);
  parser.budget = budget;
  try {
    while (!parser.atEnd()) {
      qsizetype before = parser.pos;
      PdfValue value = parser.parse();
      if (parser.pos == before) ++parser.pos;
      const PdfWord *word = value.asWord();
      if (!word) continue;
      if (word->text == "beginbfchar") {
        readCharSection(parser, map);
      } else if (word->text == "beginbfrange") {
        readRangeSection(parser, map);
      }
    }
  } catch (const PdfParseError &) {
    // A CMap nested beyond reason keeps the entries read before it.
  }
  return map;
}

namespace {

// A symbolic simple font (flag 3 of its descriptor, without flag 6) numbers
// its glyphs its own way; without an Encoding or a map, its codes read as
// Windows-1252 would be glyph numbers printed as letters. A descriptor or
// flags the file lost might have said so: `loss` tells.
bool symbolic(const PdfDict &font, const PdfObjects &objects, PdfObjects::Missing &loss) {
  loss = objects.missing(font.value("FontDescriptor"));
  std::shared_ptr<const PdfDict> descriptor = objects.dictOf(font.value("FontDescriptor"));
  if (!descriptor) return false;
  loss = objects.missing(descriptor->value("Flags"));
  const PdfValue flags = objects.resolve(descriptor->value("Flags"));
  if (!flags.asInt()) return false;
  return (*flags.asInt() & 4) != 0 && (*flags.asInt() & 32) == 0;
}

}  // namespace

FontDecoder FontDecoder::of(const PdfValue &font, const PdfObjects &objects) {
  using Missing = PdfObjects::Missing;
  if (const Missing gone = objects.missing(font); gone != Missing::none) return unreadable(gone);
  if (objects.resolve(font).isNull()) return fallback();
  std::shared_ptr<const PdfDict> dict = objects.dictOf(font);
  if (!dict) return unreadable(Missing::lost);
  FontDecoder decoder;
  bool composite = dict->value("Subtype").isName("Type0");
  if (const Missing gone = objects.missing(dict->value("ToUnicode")); gone != Missing::none) return unreadable(gone);
  PdfValue toUnicode = objects.resolve(dict->value("ToUnicode"));
  if (const PdfStream *stream = toUnicode.asStream()) {
    StreamFilters::Failure failure = StreamFilters::Failure::none;
    std::optional<QByteArray> bytes = objects.decode(*stream, &failure);
    // A map that is there but cannot be read is as lost as one that is not
    // there; the font's Encoding (glyph numbers, often) must not stand in.
    if (!bytes) {
      const bool leftOut = failure == StreamFilters::Failure::overBudget || failure == StreamFilters::Failure::spent;
      return unreadable(leftOut ? Missing::withheld : Missing::lost);
    }
    try {
      decoder.cmap_ = std::make_shared<const CMapTable>(parseCMap(*bytes, &objects.budget()));
    } catch (const PdfOverBudget &) {
      return unreadable(Missing::withheld);
    }
  }
  if (!decoder.cmap_->isEmpty()) {
    const CMapTable &map = *decoder.cmap_;
    decoder.twoByte_ = composite || std::any_of(map.keyBegin(), map.keyEnd(), [](qint64 code) {
                         return code > 255;
                       });
    decoder.winAnsi_ = false;
    // Writers such as groff map only their ligatures and leave every other
    // code to the Encoding; without one, unmapped codes stay unread.
    if (!decoder.twoByte_) decoder.encoding_ = encodingOf(*dict, objects, decoder.loss_);
  } else if (composite) {
    decoder.twoByte_ = true;
    decoder.winAnsi_ = false;
  } else {
    Missing gone = Missing::none;
    decoder.encoding_ = encodingOf(*dict, objects, gone);
    if (gone != Missing::none) return unreadable(gone);
    if (!decoder.encoding_ && dict->find("Encoding") == nullptr) {
      const bool glyphNumbers = symbolic(*dict, objects, gone);
      if (gone != Missing::none) return unreadable(gone);
      if (glyphNumbers) {
        decoder.winAnsi_ = false;
        decoder.opaque_ = true;
      }
    }
  }
  return decoder;
}

DecodedText FontDecoder::decode(QByteArrayView bytes, qsizetype maxUnits) const {
  DecodedText out;
  if (!cmap_->isEmpty()) {
    auto take = [&](qint64 code) {
      auto it = cmap_->constFind(code);
      if (it != cmap_->cend()) {
        out.text += *it;
      } else if (encoding_ && (*encoding_)[size_t(code)]) {
        out.text += *(*encoding_)[size_t(code)];
      } else {
        ++out.unmapped;
      }
    };
    // A map may give each code a long text: the limit is checked as it
    // grows, not once per string.
    const qsizetype step = twoByte_ ? 2 : 1;
    for (qsizetype i = 0; i + step <= bytes.size() && out.text.size() < maxUnits; i += step) {
      take(twoByte_ ? qint64(uint(uchar(bytes[i])) << 8 | uchar(bytes[i + 1])) : qint64(uchar(bytes[i])));
    }
  } else if (opaque_) {
    out.unmapped = bytes.size();
  } else if (!winAnsi_) {
    out.unmapped = (bytes.size() + 1) / 2;
  } else if (encoding_) {
    for (qsizetype i = 0; i < bytes.size() && out.text.size() < maxUnits; ++i) {
      const std::optional<QString> &text = (*encoding_)[uchar(bytes[i])];
      if (text) {
        out.text += *text;
      } else {
        ++out.unmapped;
      }
    }
  } else {
    for (char c : bytes) out.text += winAnsiText(uchar(c));
  }
  return out;
}

}  // namespace q7
