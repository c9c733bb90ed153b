#include "core/pdf/stream_filters.h"

#include <zlib.h>

#include <cctype>

#include <vector>

namespace q7 {

namespace {

enum class InflateResult { ok, failed, overBudget };

// With `cut` given, output past the budget is dropped and *cut set, and the
// inflation counts as done. `needEnd`: data that stop before the end marker
// failed.
InflateResult inflateWith(QByteArrayView data, int windowBits, qsizetype budget, QByteArray &out, bool *cut,
                          bool needEnd) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return InflateResult::failed;
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = uInt(data.size());
  out.clear();
  char chunk[64 * 1024];
  InflateResult result = InflateResult::failed;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef *>(chunk);
    zs.avail_out = sizeof chunk;
    int rc = ::inflate(&zs, Z_NO_FLUSH);
    qsizetype produced = qsizetype(sizeof chunk - zs.avail_out);
    if (out.size() + produced > budget) {
      if (cut) {
        out.append(chunk, budget - out.size());
        *cut = true;
        result = InflateResult::ok;
      } else {
        result = InflateResult::overBudget;
      }
      break;
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
      result = InflateResult::ok;
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      // Input ended without the end marker: many writers cut the checksum
      // or the last block; what inflated is the stream.
      result = out.isEmpty() || needEnd ? InflateResult::failed : InflateResult::ok;
      break;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return result;
}

}  // namespace

std::optional<QByteArray> StreamFilters::inflate(QByteArrayView data, qsizetype budget, Failure *failure,
                                                 bool *whole, qint64 *produced, bool needEnd) {
  QByteArray out;
  bool cut = false;
  bool *cutAt = whole ? &cut : nullptr;
  InflateResult result = inflateWith(data, MAX_WBITS, budget, out, cutAt, needEnd);
  if (produced) *produced += out.size();
  if (result == InflateResult::failed) {
    result = inflateWith(data, -MAX_WBITS, budget, out, cutAt, needEnd);
    if (produced) *produced += out.size();
  }
  if (whole) *whole = !cut;
  if (result == InflateResult::ok) return out;
  if (failure) *failure = result == InflateResult::overBudget ? Failure::overBudget : Failure::corrupt;
  return std::nullopt;
}

QByteArray StreamFilters::asciiHex(QByteArrayView data) {
  QByteArray digits;
  for (char c : data) {
    if (c == '>') break;
    if (std::isxdigit(uchar(c))) digits.append(c);
  }
  if (digits.size() % 2) digits.append('0');
  return QByteArray::fromHex(digits);
}

QByteArray StreamFilters::ascii85(QByteArrayView data) {
  QByteArray out;
  quint64 group = 0;
  int count = 0;
  auto put = [&](int bytes) {
    for (int shift = 24, i = 0; i < bytes; shift -= 8, ++i) out.append(char((group >> shift) & 0xFF));
  };
  for (char ch : data) {
    uchar c = uchar(ch);
    if (c == '~') break;
    if (c == 'z' && count == 0) {
      out.append(4, '\0');
    } else if (c >= '!' && c <= 'u') {
      group = group * 85 + (c - '!');
      if (++count == 5) {
        put(4);
        group = 0;
        count = 0;
      }
    }
  }
  if (count >= 2) {
    for (int i = count; i < 5; ++i) group = group * 85 + 84;
    put(count - 1);
  }
  return out;
}

namespace {

// Without `cutAllowed` the stream must fit in `limit` whole.
std::optional<QByteArray> decodeWithin(const PdfStream &stream, qsizetype limit, bool cutAllowed,
                                       StreamFilters::Work &work) {
  using Failure = StreamFilters::Failure;
  Failure *failure = &work.failure;
  bool *whole = cutAllowed ? &work.whole : nullptr;
  std::vector<QByteArray> filters;
  PdfValue filter = stream.dict.value("Filter");
  if (const PdfName *name = filter.asName()) {
    filters.push_back(name->value);
  } else if (const PdfArray *list = filter.asArray()) {
    for (const PdfValue &element : *list) {
      if (const PdfName *name = element.asName()) filters.push_back(name->value);
    }
  }
  if (whole) *whole = true;
  // Only the last filter's output may be cut: the ones before it feed it,
  // whole, within the limit of one stream.
  auto limitOf = [&](bool last) { return last || !whole ? limit : StreamFilters::kInflateBudget; };
  auto fits = [&](QByteArray &bytes, bool last) {
    if (bytes.size() <= limitOf(last)) return true;
    if (last && whole) {
      bytes.truncate(limit);
      *whole = false;
      return true;
    }
    if (failure) *failure = Failure::overBudget;
    return false;
  };
  // Unfiltered data are copied no further than they are wanted.
  if (filters.empty() && stream.data.size() > limit) {
    if (!whole) {
      *failure = Failure::overBudget;
      return std::nullopt;
    }
    *whole = false;
    work.produced += limit;
    return stream.data.first(limit).toByteArray();
  }
  if (filters.empty()) {
    work.produced += stream.data.size();
    return stream.data.toByteArray();
  }
  // The first filter reads the file's bytes where they are.
  QByteArray current;
  for (size_t i = 0; i < filters.size(); ++i) {
    const QByteArray &name = filters[i];
    const bool last = i + 1 == filters.size();
    const QByteArrayView input = i == 0 ? stream.data : QByteArrayView(current);
    if (name == "FlateDecode" || name == "Fl") {
      std::optional<QByteArray> inflated =
          StreamFilters::inflate(input, limitOf(last), failure, last ? whole : nullptr, &work.produced,
                                 i == 0 && stream.lengthWrong);
      if (!inflated) return std::nullopt;
      current = std::move(*inflated);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      current = StreamFilters::asciiHex(input);
      work.produced += current.size();
    } else if (name == "ASCII85Decode" || name == "A85") {
      current = StreamFilters::ascii85(input);
      work.produced += current.size();
    } else {
      if (failure) *failure = Failure::unsupported;
      return std::nullopt;
    }
    if (!fits(current, last)) return std::nullopt;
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
