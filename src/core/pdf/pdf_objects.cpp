#include "core/pdf/pdf_objects.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/pdf/object_parser.h"
#include "core/pdf/stream_filters.h"
#include "core/util/text.h"

namespace q7 {

namespace {

bool isAsciiDigit(uchar c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<ObjectHeader> findObjectHeaders(QByteArrayView bytes) {
  std::vector<ObjectHeader> out;
  const uchar *const data = reinterpret_cast<const uchar *>(bytes.data());
  const qsizetype n = bytes.size();
  auto digitsFrom = [&](qsizetype i) {
    while (i < n && isAsciiDigit(data[i])) ++i;
    return i;
  };
  auto spacesFrom = [&](qsizetype i) {
    // ECMAScript's \s over the file read as Latin-1: unlike PDF's
    // whitespace it has VT and NBSP and lacks NUL.
    while (i < n && isEcmaSpace(char16_t(data[i]))) ++i;
    return i;
  };
  qsizetype i = 0;
  while (true) {
    while (i < n && !isAsciiDigit(data[i])) ++i;
    if (i >= n) break;
    // A match that starts inside a run of digits succeeds exactly when one
    // starting at the run's first digit does, so only run starts are tried.
    const qsizetype numberEnd = digitsFrom(i);
    const qsizetype generation = spacesFrom(numberEnd);
    const qsizetype generationEnd = digitsFrom(generation);
    const qsizetype keyword = spacesFrom(generationEnd);
    if (generation > numberEnd && generationEnd > generation && keyword > generationEnd && keyword + 3 <= n &&
        bytes.sliced(keyword, 3) == "obj") {
      bool ok = false;
      qint64 number = bytes.sliced(i, numberEnd - i).toLongLong(&ok);
      if (ok) out.push_back({number, keyword + 3});
      i = keyword + 3;
    } else {
      i = numberEnd;
    }
  }
  return out;
}

PdfObjects PdfObjects::scan(QByteArray bytes) {
  PdfObjects table;
  table.bytes_ = std::move(bytes);
  QByteArrayView all(table.bytes_);
  const std::string_view text(all.data(), size_t(all.size()));
  const std::vector<ObjectHeader> headers = findObjectHeaders(all);
  const size_t lastObject = headers.empty() ? 0 : size_t(headers.back().valueStart);
  table.unfinished_ = text.find("startxref", lastObject) == std::string_view::npos;
  for (const ObjectHeader &header : headers) {
    try {
      ObjectParser parser(all, header.valueStart);
      PdfValue value = parser.parse();
      // A font or page cut off with the file would read as one without its
      // later entries; lost, it reads as lost.
      if (parser.cutShort) continue;
      if (const PdfDict *dict = value.asDict()) {
        qsizetype after = parser.pos;
        parser.skipSpace();
        if (parser.startsWith("stream")) {
          parser.pos += 6;
          value = parser.readStream(*dict);
        } else {
          parser.pos = after;
        }
      }
      table.store(header.number, std::move(value));
    } catch (const PdfParseError &) {
    }
  }
  table.encrypted_ = text.find("/Encrypt") != std::string_view::npos;
  table.expandObjectStreams();
  return table;
}

void PdfObjects::store(qint64 number, PdfValue value) {
  auto it = index_.constFind(number);
  if (it != index_.cend()) {
    objects_[size_t(*it)].second = std::move(value);
    return;
  }
  index_.insert(number, qsizetype(objects_.size()));
  objects_.emplace_back(number, std::move(value));
}

PdfValue PdfObjects::object(qint64 number) const {
  auto it = index_.constFind(number);
  return it == index_.cend() ? PdfValue() : objects_[size_t(*it)].second;
}

bool PdfObjects::dangling(const PdfValue &value) const {
  PdfValue v = value;
  for (int step = 0; step < kMaxRefSteps; ++step) {
    const PdfRef *ref = v.asRef();
    if (!ref) return false;
    if (!contains(ref->number)) return true;
    v = object(ref->number);
  }
  return false;
}

qint64 PdfObjects::countOf(const PdfValue &value) const {
  PdfValue v = value;
  for (int step = 0; step < kMaxRefSteps && v.asRef(); ++step) v = object(v.asRef()->number);
  if (const qint64 *i = v.asInt()) return *i;
  if (const double *d = v.asReal()) {
    double t = std::trunc(*d);
    return std::isfinite(t) && std::fabs(t) < 9.0e18 ? qint64(t) : 0;
  }
  return 0;
}

void PdfObjects::expandObjectStreams() {
  std::vector<PdfValue> streams;
  for (const auto &entry : objects_) {
    const PdfStream *stream = entry.second.asStream();
    if (stream && stream->dict.value("Type").isName("ObjStm")) streams.push_back(entry.second);
  }
  for (const PdfValue &value : streams) {
    const PdfStream &stream = *value.asStream();
    std::optional<QByteArray> decoded = StreamFilters::decode(stream);
    if (!decoded) continue;
    qint64 count = countOf(stream.dict.value("N"));
    qint64 first = countOf(stream.dict.value("First"));
    if (count <= 0 || first <= 0 || first > decoded->size()) continue;
    decoded_.push_back(std::move(*decoded));
    QByteArrayView data(decoded_.back());

    std::vector<qint64> numbers;
    ObjectParser parser(data);
    try {
      // Every parse consumes a byte, so the data's size bounds a huge N.
      for (qint64 i = 0; i < 2 * std::min(count, qint64(data.size())); ++i) {
        PdfValue v = parser.parse();
        if (!v.isInt()) break;
        numbers.push_back(*v.asInt());
      }
    } catch (const PdfParseError &) {
    }
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
      qint64 number = numbers[i];
      qint64 offset = numbers[i + 1];
      if (offset < -first || offset >= data.size() - first) continue;
      qint64 start = first + offset;
      if (contains(number)) continue;
      try {
        ObjectParser entry(data, start);
        store(number, entry.parse());
      } catch (const PdfParseError &) {
      }
    }
  }
}

PdfValue PdfObjects::resolve(const PdfValue &value) const {
  PdfValue v = value;
  for (int step = 0; step < kMaxRefSteps && v.asRef(); ++step) v = object(v.asRef()->number);
  return v;
}

std::shared_ptr<const PdfDict> PdfObjects::dictOf(const PdfValue &value) const {
  return resolve(value).dictPtr();
}

PdfValue PdfObjects::firstOfType(QByteArrayView typeName) const {
  for (const auto &entry : objects_) {
    const PdfDict *dict = entry.second.asDict();
    if (!dict && entry.second.asStream()) dict = &entry.second.asStream()->dict;
    if (dict && dict->value("Type").isName(typeName)) return entry.second;
  }
  return {};
}

}  // namespace q7
