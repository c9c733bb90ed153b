#include "core/pdf/stream_filters.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <vector>

namespace q7 {

namespace {

using Failure = StreamFilters::Failure;

// A filter's output, grown in one buffer by doubling, never past the limit.
// Growing goes through realloc, which moves a large block's pages without
// copying them where the allocator maps such blocks; and the output is
// handed over as it is. Pieces put together at the end, as this once was,
// held the pieces and the whole at once, and an allocator that keeps freed
// blocks (glibc's heap) kept both: a chain of two large filters reached
// half as much again as its budget.
class Output {
 public:
  Output(qsizetype limit, bool cutAllowed) : limit_(limit), cutAllowed_(cutAllowed) {}

  // False once the bytes would pass the limit: with cutting allowed what
  // fits is kept and the output is done (`cut`), otherwise it failed.
  bool add(const char *data, qsizetype n) {
    if (n > limit_ - size()) {
      if (!cutAllowed_) {
        over_ = true;
        return false;
      }
      put(data, limit_ - size());
      cut_ = true;
      return false;
    }
    put(data, n);
    return true;
  }
  bool add(char c) { return add(&c, 1); }
  qsizetype size() const { return bytes_.size(); }
  bool over() const { return over_; }
  bool cut() const { return cut_; }

  // Room reserved past the output stays: pages never written take no
  // memory, and shrinking would copy the whole where realloc copies.
  QByteArray take() { return std::move(bytes_); }

 private:
  static constexpr qsizetype kFirstRoom = 4 << 10;

  void put(const char *data, qsizetype n) {
    if (n <= 0) return;
    const qsizetype need = bytes_.size() + n;
    if (need > bytes_.capacity()) {
      qsizetype room = std::max(kFirstRoom, bytes_.capacity());
      while (room < need) room = room > limit_ / 2 ? limit_ : room * 2;
      bytes_.reserve(std::max(room, need));
    }
    bytes_.append(data, n);
  }

  qsizetype limit_;
  bool cutAllowed_;
  bool over_ = false;
  bool cut_ = false;
  QByteArray bytes_;
};

// The result of a decoding into `out`: the bytes, or why there are none.
std::optional<QByteArray> finish(Output &out, Failure *failure, bool *whole) {
  if (out.over()) {
    if (failure) *failure = Failure::overBudget;
    return std::nullopt;
  }
  if (whole) *whole = !out.cut();
  return out.take();
}

enum class InflateResult { ok, failed, overBudget };

// `needEnd`: data that stop before the end marker failed.
InflateResult inflateWith(QByteArrayView data, int windowBits, Output &out, bool needEnd) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return InflateResult::failed;
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = uInt(data.size());
  char chunk[64 * 1024];
  InflateResult result = InflateResult::failed;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef *>(chunk);
    zs.avail_out = sizeof chunk;
    int rc = ::inflate(&zs, Z_NO_FLUSH);
    if (!out.add(chunk, qsizetype(sizeof chunk - zs.avail_out))) {
      result = out.cut() ? InflateResult::ok : InflateResult::overBudget;
      break;
    }
    if (rc == Z_STREAM_END) {
      result = InflateResult::ok;
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      // Input ended without the end marker: many writers cut the checksum
      // or the last block; what inflated is the stream.
      result = out.size() == 0 || needEnd ? InflateResult::failed : InflateResult::ok;
      break;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return result;
}

int hexValue(uchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void asciiHexInto(QByteArrayView data, Output &out) {
  int high = -1;
  for (char c : data) {
    if (c == '>') break;
    const int v = hexValue(uchar(c));
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else if (!out.add(char(high * 16 + v))) {
      return;
    } else {
      high = -1;
    }
  }
  if (high >= 0) out.add(char(high * 16));
}

void ascii85Into(QByteArrayView data, Output &out) {
  quint64 group = 0;
  int count = 0;
  auto put = [&](int bytes) {
    char four[4];
    for (int shift = 24, i = 0; i < 4; shift -= 8, ++i) four[i] = char((group >> shift) & 0xFF);
    return out.add(four, bytes);
  };
  static const char zeros[4] = {};
  for (char ch : data) {
    uchar c = uchar(ch);
    if (c == '~') break;
    if (c == 'z' && count == 0) {
      if (!out.add(zeros, 4)) return;
    } else if (c >= '!' && c <= 'u') {
      group = group * 85 + (c - '!');
      if (++count == 5) {
        if (!put(4)) return;
        group = 0;
        count = 0;
      }
    }
  }
  if (count >= 2) {
    for (int i = count; i < 5; ++i) group = group * 85 + 84;
    put(count - 1);
  }
}

// LZW as PDF and TIFF write it: codes of 9 to 12 bits, most significant bit
// first, 256 clears the table and 257 ends the data.
bool lzwInto(QByteArrayView data, bool earlyChange, Output &out) {
  constexpr int kClear = 256;
  constexpr int kEnd = 257;
  constexpr int kTableSize = 4096;
  struct Entry {
    qint16 prefix;  // -1 for the single bytes
    uchar last;
    uchar first;
    qint32 length;
  };
  std::vector<Entry> table(kTableSize);
  for (int c = 0; c < 256; ++c) table[size_t(c)] = {-1, uchar(c), uchar(c), 1};
  std::vector<char> string;
  int next = 258;
  int width = 9;
  int previous = -1;
  quint32 bits = 0;
  int held = 0;
  qsizetype at = 0;
  auto emit = [&](int code) {
    const Entry &entry = table[size_t(code)];
    string.resize(size_t(entry.length));
    for (int c = code, k = entry.length - 1; c >= 0; c = table[size_t(c)].prefix, --k) {
      string[size_t(k)] = char(table[size_t(c)].last);
    }
    return out.add(string.data(), qsizetype(string.size()));
  };
  while (true) {
    while (held < width && at < data.size()) {
      bits = (bits << 8) | uchar(data[at++]);
      held += 8;
    }
    // The end of the data without the end code: what was decoded stands.
    if (held < width) return true;
    const int code = int((bits >> (held - width)) & ((1u << width) - 1));
    held -= width;
    if (code == kClear) {
      next = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code == kEnd) return true;
    if (previous < 0) {
      if (code > 255) return false;
      if (!emit(code)) return true;
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= kTableSize)) return false;
    if (next < kTableSize) {
      // The new entry is the previous string and the first byte of this
      // one, which for the code being defined right now is its own first.
      const uchar added = code < next ? table[size_t(code)].first : table[size_t(previous)].first;
      table[size_t(next)] = {qint16(previous), added, table[size_t(previous)].first,
                             table[size_t(previous)].length + 1};
      ++next;
    }
    if (!emit(code)) return true;
    previous = code;
    if (width < 12 && next + (earlyChange ? 1 : 0) >= (1 << width)) ++width;
  }
}

void runLengthInto(QByteArrayView data, Output &out) {
  qsizetype at = 0;
  while (at < data.size()) {
    const int length = uchar(data[at++]);
    if (length == 128) return;
    if (length < 128) {
      const qsizetype n = std::min<qsizetype>(length + 1, data.size() - at);
      if (!out.add(data.data() + at, n)) return;
      at += n;
    } else if (at < data.size()) {
      char run[128];
      std::memset(run, data[at++], sizeof run);
      if (!out.add(run, 257 - length)) return;
    }
  }
}

}  // namespace

std::optional<QByteArray> StreamFilters::inflate(QByteArrayView data, qsizetype budget, Failure *failure,
                                                 bool *whole, qint64 *produced, bool needEnd) {
  Output zlib(budget, whole != nullptr);
  InflateResult result = inflateWith(data, MAX_WBITS, zlib, needEnd);
  if (produced) *produced += zlib.size();
  if (result == InflateResult::ok) return finish(zlib, failure, whole);
  Output raw(budget, whole != nullptr);
  if (result == InflateResult::failed) {
    result = inflateWith(data, -MAX_WBITS, raw, needEnd);
    if (produced) *produced += raw.size();
    if (result == InflateResult::ok) return finish(raw, failure, whole);
  }
  if (failure) *failure = result == InflateResult::overBudget ? Failure::overBudget : Failure::corrupt;
  return std::nullopt;
}

QByteArray StreamFilters::asciiHex(QByteArrayView data) {
  Output out(kInflateBudget, true);
  asciiHexInto(data, out);
  return out.take();
}

QByteArray StreamFilters::ascii85(QByteArrayView data) {
  Output out(kInflateBudget, true);
  ascii85Into(data, out);
  return out.take();
}

std::optional<QByteArray> StreamFilters::lzw(QByteArrayView data, bool earlyChange, qsizetype limit,
                                             Failure *failure, bool *whole) {
  Output out(limit, whole != nullptr);
  if (!lzwInto(data, earlyChange, out)) {
    if (failure) *failure = Failure::corrupt;
    return std::nullopt;
  }
  return finish(out, failure, whole);
}

std::optional<QByteArray> StreamFilters::runLength(QByteArrayView data, qsizetype limit, Failure *failure,
                                                   bool *whole) {
  Output out(limit, whole != nullptr);
  runLengthInto(data, out);
  return finish(out, failure, whole);
}

namespace {

// The decoding parameters that go with the filter at `index`: a dictionary
// for a single filter, or the element of a list that runs beside the
// filters.
PdfValue parametersOf(const PdfDict &dict, size_t index, bool listed) {
  PdfValue parameters = dict.value("DecodeParms");
  if (parameters.isNull()) parameters = dict.value("DP");
  if (!listed) return parameters;
  const PdfArray *list = parameters.asArray();
  return list && index < list->size() ? (*list)[index] : PdfValue();
}

// Without `cutAllowed` the stream must fit in `limit` whole.
std::optional<QByteArray> decodeWithin(const PdfStream &stream, qsizetype limit, bool cutAllowed,
                                       StreamFilters::Work &work) {
  std::vector<QByteArray> filters;
  PdfValue filter = stream.dict.value("Filter");
  const bool listed = filter.asArray() != nullptr;
  if (const PdfName *name = filter.asName()) {
    filters.push_back(name->value);
  } else if (const PdfArray *list = filter.asArray()) {
    for (const PdfValue &element : *list) {
      if (const PdfName *name = element.asName()) filters.push_back(name->value);
    }
  }
  work.whole = true;
  bool *whole = cutAllowed ? &work.whole : nullptr;
  // Only the last filter's output may be cut: the ones before it feed it,
  // whole, within the limit of one stream. Every one of them produces
  // against what the allowance has left.
  bool byAllowance = false;
  auto limitOf = [&](bool last) {
    const qsizetype own = last ? limit : StreamFilters::kInflateBudget;
    const qint64 left = std::max<qint64>(0, work.allowance - work.produced);
    byAllowance = left < own;
    return byAllowance ? qsizetype(left) : own;
  };
  auto overLimit = [&] {
    work.failure = byAllowance ? Failure::spent : Failure::overBudget;
    return std::nullopt;
  };
  if (filters.empty()) {
    // Unfiltered data are copied no further than they are wanted.
    const qsizetype room = limitOf(true);
    if (stream.data.size() <= room) {
      work.produced += stream.data.size();
      return stream.data.toByteArray();
    }
    if (!whole) return overLimit();
    *whole = false;
    work.produced += room;
    return stream.data.first(room).toByteArray();
  }
  // The first filter reads the file's bytes where they are; each later one
  // reads the output before it, which goes as soon as it is read.
  QByteArray current;
  for (size_t i = 0; i < filters.size(); ++i) {
    const QByteArray &name = filters[i];
    const bool last = i + 1 == filters.size();
    const QByteArrayView input = i == 0 ? stream.data : QByteArrayView(current);
    const qsizetype room = limitOf(last);
    bool *cut = last ? whole : nullptr;
    Failure failure = Failure::none;
    std::optional<QByteArray> decoded;
    if (name == "FlateDecode" || name == "Fl") {
      decoded = StreamFilters::inflate(input, room, &failure, cut, nullptr, i == 0 && stream.lengthWrong);
    } else if (name == "LZWDecode" || name == "LZW") {
      const PdfValue parameters = parametersOf(stream.dict, i, listed);
      const PdfDict *dict = parameters.asDict();
      const PdfValue early = dict ? dict->value("EarlyChange") : PdfValue();
      decoded = StreamFilters::lzw(input, !(early.asInt() && *early.asInt() == 0), room, &failure, cut);
    } else if (name == "RunLengthDecode" || name == "RL") {
      decoded = StreamFilters::runLength(input, room, &failure, cut);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      Output out(room, cut != nullptr);
      asciiHexInto(input, out);
      decoded = finish(out, &failure, cut);
    } else if (name == "ASCII85Decode" || name == "A85") {
      Output out(room, cut != nullptr);
      ascii85Into(input, out);
      decoded = finish(out, &failure, cut);
    } else {
      work.failure = Failure::unsupported;
      work.unsupported = name;
      return std::nullopt;
    }
    if (!decoded) {
      if (failure != Failure::overBudget) {
        work.failure = failure;
        return std::nullopt;
      }
      // It ran to its limit, and what it made was thrown away: that counts.
      work.produced += room;
      return overLimit();
    }
    work.produced += decoded->size();
    current = std::move(*decoded);
  }
  return current;
}

}  // namespace

std::optional<QByteArray> StreamFilters::decode(const PdfStream &stream, Failure *failure, qsizetype limit) {
  Work work;
  std::optional<QByteArray> out = decodeWithin(stream, limit, false, work);
  if (failure) *failure = work.failure;
  return out;
}

std::optional<QByteArray> StreamFilters::decode(const PdfStream &stream, qsizetype limit, Work &work) {
  return decodeWithin(stream, limit, false, work);
}

std::optional<QByteArray> StreamFilters::decodeStart(const PdfStream &stream, qsizetype limit, Work &work) {
  return decodeWithin(stream, limit, true, work);
}

}  // namespace q7
