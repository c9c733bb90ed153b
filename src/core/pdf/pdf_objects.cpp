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

std::optional<ObjectHeader> ObjectHeaders::next() {
  const uchar *const data = reinterpret_cast<const uchar *>(bytes_.data());
  const qsizetype n = bytes_.size();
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
  qsizetype &i = at_;
  while (true) {
    while (i < n && !isAsciiDigit(data[i])) ++i;
    if (i >= n) return std::nullopt;
    // A match that starts inside a run of digits succeeds exactly when one
    // starting at the run's first digit does, so only run starts are tried.
    const qsizetype numberEnd = digitsFrom(i);
    const qsizetype generation = spacesFrom(numberEnd);
    const qsizetype generationEnd = digitsFrom(generation);
    const qsizetype keyword = spacesFrom(generationEnd);
    if (generation > numberEnd && generationEnd > generation && keyword > generationEnd && keyword + 3 <= n &&
        bytes_.sliced(keyword, 3) == "obj") {
      bool ok = false;
      const qint64 number = bytes_.sliced(i, numberEnd - i).toLongLong(&ok);
      const qsizetype start = i;
      i = keyword + 3;
      if (ok) return ObjectHeader{number, start, keyword + 3};
    } else {
      i = numberEnd;
    }
  }
}

std::vector<ObjectHeader> findObjectHeaders(QByteArrayView bytes) {
  std::vector<ObjectHeader> out;
  ObjectHeaders headers(bytes);
  while (std::optional<ObjectHeader> header = headers.next()) out.push_back(*header);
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

PdfObjects PdfObjects::scan(QByteArray bytes, qint64 budget, const std::atomic<bool> *stop) {
  PdfObjects table(budget);
  table.bytes_ = std::move(bytes);
  QByteArrayView all(table.bytes_);
  const std::string_view text(all.data(), size_t(all.size()));
  ObjectHeaders headers(all);
  std::optional<ObjectHeader> header = headers.next();
  size_t lastObject = 0;
  while (header && !(stop && stop->load(std::memory_order_relaxed))) {
    const std::optional<ObjectHeader> following = headers.next();
    lastObject = size_t(header->valueStart);
    const qsizetype next = following ? following->start : all.size();
    try {
      ObjectParser parser(all, header->valueStart);
      parser.budget = &table.budget_;
      PdfValue value = parser.parse();
      // A dictionary or array that runs over the next object's header, or
      // is followed by something other than its end, was joined to the
      // bytes of another object where a chunk of the file went missing: its
      // entries are not its own. A font or page cut off with the file would
      // read as one without its later entries; lost, it reads as lost.
      bool joined = parser.cutShort || parser.pos > next;
      if (!joined && value.asDict()) {
        const qsizetype after = parser.pos;
        parser.skipSpace();
        if (parser.startsWith("stream")) {
          parser.pos += 6;
          value = parser.readStream(*value.asDict());
        } else {
          parser.pos = after;
        }
      }
      if (!joined && (value.asDict() || value.asArray())) {
        parser.skipSpace();
        joined = !parser.atEnd() && parser.pos != next && !parser.startsWith("endobj");
      }
      if (!joined) table.store(header->number, std::move(value));
    } catch (const PdfOverBudget &) {
      table.withhold(header->number);
    } catch (const PdfParseError &) {
    }
    header = following;
  }
  table.unfinished_ = text.find("startxref", lastObject) == std::string_view::npos;
  table.xrefMisplaced_ = !table.unfinished_ && !xrefWhereSaid(all, text);
  for (const auto &entry : table.objects_) {
    const PdfStream *stream = entry.second.asStream();
    if (stream && stream->dict.value("Type").isName("ObjStm")) {
      table.packs_.push_back(Pack{entry.second, 0, {}, {}, false, 0});
    }
  }
  table.readTrailers(text);
  return table;
}

void PdfObjects::readTrailers(std::string_view text) {
  // Only the file's bookkeeping names an encryption dictionary: the word
  // in a page's text or a string is no sign. The last trailers are enough,
  // as every update of an encrypted file repeats the entry.
  constexpr int kTrailersRead = 8;
  constexpr qsizetype kTrailerBytes = 64 << 10;
  QByteArrayView all(bytes_);
  size_t end = text.size();
  for (int read = 0; read < kTrailersRead && end > 0; ++read) {
    const size_t at = text.rfind("trailer", end - 1);
    if (at == std::string_view::npos) break;
    end = at;
    const qsizetype from = qsizetype(at) + 7;
    ObjectParser parser(all.sliced(from, std::min(kTrailerBytes, all.size() - from)));
    try {
      const PdfValue trailer = parser.parse();
      if (trailer.asDict() && trailer.asDict()->find("Encrypt")) encrypted_ = true;
    } catch (const PdfParseError &) {
    }
  }
  for (const auto &entry : objects_) {
    const PdfStream *stream = entry.second.asStream();
    if (stream && stream->dict.value("Type").isName("XRef") && stream->dict.find("Encrypt")) encrypted_ = true;
  }
}

void PdfObjects::store(qint64 number, PdfValue value) const {
  auto it = index_.constFind(number);
  if (it != index_.cend()) {
    objects_[size_t(*it)].second = std::move(value);
    return;
  }
  if (!budget_.take(kEntryCost)) {
    withhold(number);
    return;
  }
  index_.insert(number, qsizetype(objects_.size()));
  objects_.emplace_back(number, std::move(value));
}

void PdfObjects::withhold(qint64 number) const {
  // A file of nothing but small objects past the budget must not fill a
  // list as long as itself.
  constexpr qsizetype kMaxWithheld = 1 << 16;
  if (withheld_.size() < kMaxWithheld) {
    withheld_.insert(number);
  } else {
    withheldUnknown_ = true;
  }
}

bool PdfObjects::contains(qint64 number) const {
  if (index_.contains(number)) return true;
  auto place = packed_.constFind(number);
  while (place == packed_.cend()) {
    if (!readNextIndex()) return false;
    place = packed_.constFind(number);
  }
  const Place where = *place;
  // Taken or not, it is asked for once.
  packed_.erase(place);
  takePacked(number, where);
  return index_.contains(number);
}

PdfValue PdfObjects::object(qint64 number) const {
  if (!contains(number)) return {};
  return objects_[size_t(index_.value(number))].second;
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

std::optional<QByteArray> PdfObjects::decode(const PdfStream &stream, StreamFilters::Failure *failure,
                                             QByteArray *unsupported) const {
  StreamFilters::Work work;
  work.allowance = budget_.left();
  std::optional<QByteArray> out = StreamFilters::decode(stream, StreamFilters::kInflateBudget, work);
  charge(work.produced);
  if (failure) *failure = work.failure;
  if (unsupported) *unsupported = work.unsupported;
  return out;
}

qint64 PdfObjects::countOf(const PdfValue &value) const {
  PdfValue v = value;
  for (int step = 0; step < kMaxRefSteps && v.asRef(); ++step) {
    auto it = index_.constFind(v.asRef()->number);
    v = it == index_.cend() ? PdfValue() : objects_[size_t(*it)].second;
  }
  if (const qint64 *i = v.asInt()) return *i;
  if (const double *d = v.asReal()) {
    double t = std::trunc(*d);
    return std::isfinite(t) && std::fabs(t) < 9.0e18 ? qint64(t) : 0;
  }
  return 0;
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

bool PdfObjects::readNextIndex() const {
  if (indexesRead_ >= qsizetype(packs_.size())) return false;
  const qsizetype at = indexesRead_++;
  Pack &pack = packs_[size_t(at)];
  const PdfStream &stream = *pack.stream.asStream();
  const qint64 count = countOf(stream.dict.value("N"));
  pack.first = countOf(stream.dict.value("First"));
  if (count <= 0 || pack.first <= 0) return true;
  // The index comes first; some forty bytes hold a pair of any real one, so
  // padding between it and the objects is never unpacked.
  const qint64 pairs = std::min(count, pack.first);
  const qint64 limit =
      std::min({pack.first, pairs * 48 + 64, budget_.left(), qint64(StreamFilters::kInflateBudget)});
  StreamFilters::Work work;
  work.allowance = budget_.left();
  std::optional<QByteArray> decoded = StreamFilters::decodeStart(stream, qsizetype(limit), work);
  charge(work.produced);
  if (!decoded) {
    if (work.failure == StreamFilters::Failure::overBudget || work.failure == StreamFilters::Failure::spent) {
      withheldUnknown_ = true;
    }
    return true;
  }
  // A stream that ends before its objects begin holds none.
  if (work.whole && decoded->size() < pack.first) return true;
  const std::vector<qint64> numbers = objectStreamIndex(*decoded, count);
  // An index cut short by the budget may have left numbers unread.
  if (qint64(numbers.size() / 2) < count && limit < std::min(pack.first, pairs * 48 + 64)) withheldUnknown_ = true;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    const qint64 number = numbers[i];
    const qint64 offset = numbers[i + 1];
    // The file's own objects, and earlier streams, win.
    if (offset < -pack.first || index_.contains(number) || packed_.contains(number)) continue;
    if (!budget_.take(kEntryCost)) {
      withheldUnknown_ = true;
      break;
    }
    packed_.insert(number, {at, offset});
    pack.numbers.push_back(number);
  }
  return true;
}

PdfObjects::Further PdfObjects::decodeFurther(Pack &pack, qint64 start, qint64 want) const {
  const qint64 limit = std::min({want, qint64(StreamFilters::kInflateBudget), budget_.left()});
  // A decoding that cannot reach the object is not begun.
  if (limit <= pack.decoded.size() || limit <= start) return Further::noRoom;
  StreamFilters::Work work;
  work.allowance = budget_.left();
  keptBytes_ -= pack.decoded.size();
  pack.decoded = QByteArray();
  std::optional<QByteArray> decoded = StreamFilters::decodeStart(*pack.stream.asStream(), qsizetype(limit), work);
  charge(work.produced);
  if (!decoded) {
    const bool spent =
        work.failure == StreamFilters::Failure::overBudget || work.failure == StreamFilters::Failure::spent;
    return spent ? Further::noRoom : Further::broken;
  }
  pack.decoded = std::move(*decoded);
  pack.whole = work.whole;
  pack.used = ++decodings_;
  keptBytes_ += pack.decoded.size();
  // The streams decoded longest ago go first.
  while (keptBytes_ > kKeptStreamBytes) {
    Pack *oldest = nullptr;
    for (Pack &other : packs_) {
      if (&other != &pack && !other.decoded.isEmpty() && (!oldest || other.used < oldest->used)) oldest = &other;
    }
    if (!oldest) break;
    keptBytes_ -= oldest->decoded.size();
    oldest->decoded = QByteArray();
    oldest->whole = false;
  }
  return Further::decoded;
}

PdfObjects::Parsed PdfObjects::parsePacked(const Pack &pack, qint64 number, qint64 start) const {
  const QByteArrayView data(pack.decoded);
  if (start >= data.size()) return pack.whole ? Parsed::gone : Parsed::needMore;
  try {
    ObjectParser entry(data, qsizetype(start));
    entry.budget = &budget_;
    PdfValue value = entry.parse();
    // A value that reaches the end of what was decoded may go on.
    if (!pack.whole && (entry.cutShort || entry.pos >= data.size())) return Parsed::needMore;
    store(number, std::move(value));
    return Parsed::stored;
  } catch (const PdfOverBudget &) {
    withhold(number);
  } catch (const PdfParseError &) {
  }
  return Parsed::gone;
}

void PdfObjects::takePacked(qint64 number, Place place) const {
  Pack &pack = packs_[size_t(place.pack)];
  const qint64 start = pack.first + place.offset;
  qint64 want = start + kObjectStreamStart;
  qint64 reached = pack.decoded.size();
  while (parsePacked(pack, number, start) == Parsed::needMore) {
    want = std::max(want, reached * 2);
    // Where the budget or the limit of one stream ends before the object
    // does, it is left out; a stream that fails to decode holds nothing.
    switch (decodeFurther(pack, start, want)) {
      case Further::decoded:
        break;
      case Further::noRoom:
        withhold(number);
        return;
      case Further::broken:
        return;
    }
    reached = pack.decoded.size();
    if (reached <= kKeptStreamBytes) continue;
    // Too large to keep for its next object: every object it holds within
    // what was decoded is taken out now, so none costs the stream again.
    for (const qint64 other : pack.numbers) {
      auto at = packed_.constFind(other);
      if (at == packed_.cend() || at->pack != place.pack) continue;
      const qint64 otherStart = pack.first + at->offset;
      if (otherStart >= pack.decoded.size()) continue;
      packed_.erase(at);
      if (parsePacked(pack, other, otherStart) == Parsed::needMore) {
        packed_.insert(other, {place.pack, otherStart - pack.first});
      }
    }
    const Parsed own = parsePacked(pack, number, start);
    keptBytes_ -= pack.decoded.size();
    pack.decoded = QByteArray();
    pack.whole = false;
    if (own != Parsed::needMore) return;
  }
}

void PdfObjects::takePack(qsizetype at) const {
  while (indexesRead_ <= at && readNextIndex()) {
  }
  // Copied: taking an object may read further indexes.
  const std::vector<qint64> numbers = packs_[size_t(at)].numbers;
  for (qint64 number : numbers) contains(number);
}

void PdfObjects::takeAll() const {
  for (; packsTaken_ < qsizetype(packs_.size()); ++packsTaken_) takePack(packsTaken_);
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
  auto isOfType = [&](const PdfValue &value) {
    const PdfDict *dict = value.asDict();
    if (!dict && value.asStream()) dict = &value.asStream()->dict;
    return dict && dict->value("Type").isName(typeName);
  };
  size_t seen = 0;
  while (true) {
    for (; seen < objects_.size(); ++seen) {
      if (isOfType(objects_[seen].second)) return objects_[seen].second;
    }
    if (packsTaken_ >= qsizetype(packs_.size())) return {};
    takePack(packsTaken_++);
  }
}

}  // namespace q7
