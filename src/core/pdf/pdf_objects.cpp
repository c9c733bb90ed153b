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
      if (ok) out.push_back({number, i, keyword + 3});
      i = keyword + 3;
    } else {
      i = numberEnd;
    }
  }
  return out;
}

namespace {

// Whether the last "startxref" of the file points at a cross-reference
// table or stream, counted from the file's start or from its "%PDF-".
bool xrefWhereSaid(QByteArrayView all, std::string_view text) {
  const size_t keyword = text.rfind("startxref");
  if (keyword == std::string_view::npos) return true;
  ObjectParser number(all, qsizetype(keyword + 9));
  const PdfValue offset = number.parse();
  if (!offset.asInt()) return false;
  const size_t header = text.find("%PDF-");
  for (const qint64 base : {qint64(0), header == std::string_view::npos ? qint64(0) : qint64(header)}) {
    const qint64 at = *offset.asInt() + base;
    if (at < 0 || at >= all.size()) continue;
    ObjectParser there(all, qsizetype(at));
    there.skipSpace();
    if (there.startsWith("xref")) return true;
    const std::vector<ObjectHeader> object = findObjectHeaders(all.sliced(there.pos, std::min<qsizetype>(64, all.size() - there.pos)));
    if (!object.empty() && object.front().start == 0) return true;
  }
  return false;
}

}  // namespace

PdfObjects PdfObjects::scan(QByteArray bytes, qint64 budget) {
  PdfObjects table(budget);
  table.bytes_ = std::move(bytes);
  QByteArrayView all(table.bytes_);
  const std::string_view text(all.data(), size_t(all.size()));
  const std::vector<ObjectHeader> headers = findObjectHeaders(all);
  const size_t lastObject = headers.empty() ? 0 : size_t(headers.back().valueStart);
  table.unfinished_ = text.find("startxref", lastObject) == std::string_view::npos;
  table.xrefMisplaced_ = !table.unfinished_ && !xrefWhereSaid(all, text);
  for (size_t i = 0; i < headers.size(); ++i) {
    const ObjectHeader &header = headers[i];
    const qsizetype next = i + 1 < headers.size() ? headers[i + 1].start : all.size();
    try {
      ObjectParser parser(all, header.valueStart);
      parser.budget = &table.budget_;
      PdfValue value = parser.parse();
      // A font or page cut off with the file would read as one without its
      // later entries; lost, it reads as lost.
      if (parser.cutShort) continue;
      // A dictionary or array that runs over the next object's header, or
      // is followed by something other than its end, was joined to the
      // bytes of another object where a chunk of the file went missing: its
      // entries are not its own.
      if (parser.pos > next) continue;
      if (const PdfDict *dict = value.asDict()) {
        const qsizetype after = parser.pos;
        parser.skipSpace();
        if (parser.startsWith("stream")) {
          parser.pos += 6;
          table.store(header.number, parser.readStream(*dict));
          continue;
        }
        parser.pos = after;
      }
      if (value.asDict() || value.asArray()) {
        parser.skipSpace();
        if (!parser.atEnd() && parser.pos != next && !parser.startsWith("endobj")) continue;
      }
      table.store(header.number, std::move(value));
    } catch (const PdfOverBudget &) {
      table.withheld_.insert(header.number);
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

PdfObjects::Missing PdfObjects::missing(const PdfValue &value) const {
  PdfValue v = value;
  for (int step = 0; step < kMaxRefSteps; ++step) {
    const PdfRef *ref = v.asRef();
    if (!ref) return Missing::none;
    if (!contains(ref->number)) {
      return withheld_.contains(ref->number) || withheldUnknown_ ? Missing::withheld : Missing::lost;
    }
    v = object(ref->number);
  }
  return Missing::none;
}

void PdfObjects::charge(qint64 work) const {
  if (!budget_.take(work)) budget_.spend();
}

std::optional<QByteArray> PdfObjects::decode(const PdfStream &stream, StreamFilters::Failure *failure) const {
  const qint64 limit = std::min<qint64>(StreamFilters::kInflateBudget, budget_.left());
  StreamFilters::Work work;
  std::optional<QByteArray> out = StreamFilters::decode(stream, qsizetype(limit), work);
  charge(work.produced);
  if (work.failure == StreamFilters::Failure::overBudget && limit < StreamFilters::kInflateBudget) {
    // The work ran to what was left and was thrown away.
    budget_.spend();
    work.failure = StreamFilters::Failure::spent;
  }
  if (failure) *failure = work.failure;
  return out;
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
  for (const PdfValue &value : streams) expandObjectStream(*value.asStream());
}

namespace {

// The numbers and offsets at the start of an object stream, in pairs.
std::vector<qint64> objectStreamIndex(QByteArrayView index, qint64 count) {
  std::vector<qint64> numbers;
  ObjectParser parser(index);
  try {
    // Every parse consumes a byte, so the index's size bounds a huge N.
    for (qint64 i = 0; i < 2 * std::min(count, qint64(index.size())); ++i) {
      PdfValue v = parser.parse();
      if (!v.isInt()) break;
      numbers.push_back(*v.asInt());
    }
  } catch (const PdfParseError &) {
  }
  return numbers;
}

}  // namespace

void PdfObjects::withholdObjectsOf(const PdfStream &stream, qint64 count, qint64 first) {
  // Twenty-some bytes hold a pair of any real index.
  const qint64 pairs = std::min({count, first, qint64(StreamFilters::kInflateBudget)});
  const qint64 limit = std::min({first, pairs * 24 + 64, budget_.left(), qint64(StreamFilters::kInflateBudget)});
  StreamFilters::Work work;
  std::optional<QByteArray> decoded = StreamFilters::decodeStart(stream, qsizetype(limit), work);
  charge(work.produced);
  if (!decoded) {
    withheldUnknown_ = true;
    return;
  }
  const std::vector<qint64> numbers = objectStreamIndex(*decoded, count);
  // An index cut short may have left numbers unread.
  if (qint64(numbers.size() / 2) < count) withheldUnknown_ = true;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    if (!contains(numbers[i])) withheld_.insert(numbers[i]);
  }
}

void PdfObjects::expandObjectStream(const PdfStream &stream) {
  const qint64 count = countOf(stream.dict.value("N"));
  const qint64 first = countOf(stream.dict.value("First"));
  if (count <= 0 || first <= 0) return;
  // Objects the budget cannot reach are not decoded at all: only the index,
  // which comes first, to know what was left out.
  if (first >= std::min<qint64>(StreamFilters::kInflateBudget, budget_.left())) {
    withholdObjectsOf(stream, count, first);
    return;
  }
  qint64 want = first + kObjectStreamStart;
  while (true) {
    // Each try decodes from the start again; doubling keeps the total work
    // within twice the last try.
    const qint64 limit = std::min({want, qint64(StreamFilters::kInflateBudget), budget_.left()});
    const bool capped = limit < want;
    StreamFilters::Work work;
    std::optional<QByteArray> decoded = StreamFilters::decodeStart(stream, qsizetype(limit), work);
    charge(work.produced);
    if (!decoded) {
      if (work.failure == StreamFilters::Failure::overBudget) withheldUnknown_ = true;
      return;
    }
    const QByteArrayView data(*decoded);
    if (first > data.size()) {
      if (work.whole) return;
      if (capped) {
        withholdObjectsOf(stream, count, first);
        return;
      }
      want *= 2;
      continue;
    }

    const std::vector<qint64> numbers = objectStreamIndex(data.first(qsizetype(first)), count);
    // Parsed values own their bytes, so the decoded data can go once they
    // are read.
    std::vector<std::pair<qint64, PdfValue>> found;
    std::vector<qint64> cut;
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
      const qint64 number = numbers[i];
      const qint64 offset = numbers[i + 1];
      if (offset < -first || offset >= data.size() - first) {
        if (!work.whole && offset >= 0) cut.push_back(number);
        continue;
      }
      if (contains(number)) continue;
      try {
        ObjectParser entry(data, qsizetype(first + offset));
        entry.budget = &budget_;
        PdfValue value = entry.parse();
        // A value that reaches the end of what was decoded may go on.
        if (!work.whole && (entry.cutShort || entry.pos >= data.size())) {
          cut.push_back(number);
          continue;
        }
        found.emplace_back(number, std::move(value));
      } catch (const PdfOverBudget &) {
        withheld_.insert(number);
      } catch (const PdfParseError &) {
      }
    }
    if (!cut.empty() && !capped) {
      want *= 2;
      continue;
    }
    for (qint64 number : cut) withheld_.insert(number);
    for (auto &entry : found) store(entry.first, std::move(entry.second));
    return;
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
