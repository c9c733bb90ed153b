#include "core/pdf/stream_filters.h"

#include <zlib.h>

#include <cctype>

#include <vector>

namespace q7 {

namespace {

enum class InflateResult { ok, failed, overBudget };

InflateResult inflateWith(QByteArrayView data, int windowBits, qsizetype budget, QByteArray &out) {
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
      result = InflateResult::overBudget;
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
      result = out.isEmpty() ? InflateResult::failed : InflateResult::ok;
      break;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return result;
}

}  // namespace

std::optional<QByteArray> StreamFilters::inflate(QByteArrayView data, qsizetype budget, Failure *failure) {
  QByteArray out;
  InflateResult result = inflateWith(data, MAX_WBITS, budget, out);
  if (result == InflateResult::failed) result = inflateWith(data, -MAX_WBITS, budget, out);
  if (result == InflateResult::ok) return out;
  if (failure) *failure = result == InflateResult::overBudget ? Failure::overBudget : Failure::undecodable;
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

std::optional<QByteArray> StreamFilters::decode(const PdfStream &stream, Failure *failure) {
  std::vector<QByteArray> filters;
  PdfValue filter = stream.dict.value("Filter");
  if (const PdfName *name = filter.asName()) {
    filters.push_back(name->value);
  } else if (const PdfArray *list = filter.asArray()) {
    for (const PdfValue &element : *list) {
      if (const PdfName *name = element.asName()) filters.push_back(name->value);
    }
  }
  QByteArray current = stream.data.toByteArray();
  for (const QByteArray &name : filters) {
    if (name == "FlateDecode" || name == "Fl") {
      std::optional<QByteArray> inflated = inflate(current, kInflateBudget, failure);
      if (!inflated) return std::nullopt;
      current = std::move(*inflated);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      current = asciiHex(current);
    } else if (name == "ASCII85Decode" || name == "A85") {
      current = ascii85(current);
    } else {
      if (failure) *failure = Failure::undecodable;
      return std::nullopt;
    }
  }
  return current;
}

}  // namespace q7
