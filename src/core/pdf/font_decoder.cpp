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

void readCharSection(ObjectParser &parser, CMapTable &map) {
  while (std::optional<PdfString> code = nextEntry(parser)) {
    PdfValue target = parser.parse();
    if (const PdfString *text = target.asString()) map.insert(FontDecoder::codeOf(code->bytes), textOf(*text));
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
        map.insert(code, units.empty() ? QString() : FontDecoder::unitsToString({units[0] + uint(i)}));
      }
    } else if (const PdfArray *list = target.asArray()) {
      for (size_t i = 0; i < list->size() && high >= low && quint64(i) <= quint64(high) - quint64(low); ++i) {
        if (const PdfString *text = (*list)[i].asString()) map.insert(qint64(quint64(low) + i), textOf(*text));
      }
    } else {
      return;
    }
  }
}

// A simple font's Encoding: a base encoding by name, then its Differences.
std::shared_ptr<const SimpleEncoding> encodingOf(const PdfDict &font, const PdfObjects &objects) {
  PdfValue encoding = objects.resolve(font.value("Encoding"));
  if (const PdfName *name = encoding.asName()) {
    std::optional<SimpleEncoding> table = standardEncoding(name->value);
    return table ? std::make_shared<const SimpleEncoding>(std::move(*table)) : nullptr;
  }
  std::shared_ptr<const PdfDict> dict = encoding.dictPtr();
  if (!dict) return nullptr;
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

CMapTable FontDecoder::parseCMap(QByteArrayView bytes) {
  CMapTable map;
  ObjectParser parser(bytes);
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

FontDecoder FontDecoder::of(const PdfValue &font, const PdfObjects &objects) {
  std::shared_ptr<const PdfDict> dict = objects.dictOf(font);
  if (!dict) return fallback();
  FontDecoder decoder;
  bool composite = dict->value("Subtype").isName("Type0");
  PdfValue toUnicode = objects.resolve(dict->value("ToUnicode"));
  if (const PdfStream *stream = toUnicode.asStream()) {
    if (std::optional<QByteArray> bytes = StreamFilters::decode(*stream)) {
      decoder.cmap_ = std::make_shared<const CMapTable>(parseCMap(*bytes));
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
    if (!decoder.twoByte_) decoder.encoding_ = encodingOf(*dict, objects);
  } else if (composite) {
    decoder.twoByte_ = true;
    decoder.winAnsi_ = false;
  } else {
    decoder.encoding_ = encodingOf(*dict, objects);
  }
  return decoder;
}

DecodedText FontDecoder::decode(QByteArrayView bytes) const {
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
    if (twoByte_) {
      for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) take(uint(uchar(bytes[i])) << 8 | uchar(bytes[i + 1]));
    } else {
      for (char c : bytes) take(uchar(c));
    }
  } else if (lost_) {
    out.unmapped = bytes.size();
  } else if (!winAnsi_) {
    out.unmapped = (bytes.size() + 1) / 2;
  } else if (encoding_) {
    for (char c : bytes) {
      const std::optional<QString> &text = (*encoding_)[uchar(c)];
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
