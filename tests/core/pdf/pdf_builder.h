#pragma once
// Writes small PDF files object by object, with a correct cross-reference
// table so that other readers accept them too.

#include <QByteArray>

#include <zlib.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace q7::test {

// Deflates data fed in pieces, for streams too large to hold before they
// are compressed. `windowBits` as zlib's: 15 for the zlib format, -15 for
// raw deflate.
class Deflater {
 public:
  explicit Deflater(int windowBits = MAX_WBITS) {
    deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  // The compressed bytes `data` gives with `flush` (Z_NO_FLUSH, Z_FULL_FLUSH,
  // Z_FINISH).
  QByteArray feed(QByteArrayView data, int flush) {
    z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z_.avail_in = uInt(data.size());
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    do {
      z_.next_out = reinterpret_cast<Bytef *>(buffer.data());
      z_.avail_out = uInt(buffer.size());
      deflate(&z_, flush);
      out.append(buffer.constData(), buffer.size() - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
};

// LZW codes of the current width, most significant bit first.
class LzwCodes {
 public:
  int width = 9;
  void put(int code) {
    bits_ = (bits_ << width) | quint32(code);
    held_ += width;
    while (held_ >= 8) {
      out_.append(char((bits_ >> (held_ - 8)) & 0xFF));
      held_ -= 8;
    }
  }
  QByteArray finish() {
    if (held_ > 0) out_.append(char((bits_ << (8 - held_)) & 0xFF));
    held_ = 0;
    return out_;
  }

 private:
  QByteArray out_;
  quint32 bits_ = 0;
  int held_ = 0;
};

// LZW as PDF readers take it (9 to 12 bit codes, a clear code first and
// whenever the table fills), for pages in a filter few writers still use.
inline QByteArray lzwOf(QByteArrayView data, bool earlyChange = true) {
  LzwCodes codes;
  int &width = codes.width;
  auto put = [&](int code) { codes.put(code); };
  const int early = earlyChange ? 1 : 0;
  std::map<std::pair<int, uchar>, int> table;
  int next = 258;
  put(256);
  int w = -1;
  for (char ch : data) {
    const uchar c = uchar(ch);
    if (w < 0) {
      w = c;
      continue;
    }
    auto found = table.find({w, c});
    if (found != table.end()) {
      w = found->second;
      continue;
    }
    put(w);
    table[{w, c}] = next++;
    // A reader adds each entry one code later than the writer does.
    if (next + early > (1 << width) && width < 12) ++width;
    w = c;
    if (next >= 4094) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    }
  }
  if (w >= 0) {
    put(w);
    if (next + early >= (1 << width) && width < 12) ++width;
  }
  put(257);
  return codes.finish();
}

// ASCII85 with its end marker, a group of zeros as "z".
inline QByteArray ascii85Of(QByteArrayView data) {
  QByteArray out;
  for (qsizetype i = 0; i < data.size(); i += 4) {
    const qsizetype n = std::min<qsizetype>(4, data.size() - i);
    quint32 group = 0;
    for (qsizetype k = 0; k < 4; ++k) group = group << 8 | (k < n ? uchar(data[i + k]) : 0);
    if (group == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char digits[5];
    for (int k = 4; k >= 0; --k, group /= 85) digits[k] = char('!' + group % 85);
    out.append(digits, n + 1);
  }
  return out + "~>";
}

// Runs of three or more as repeats, the rest as literal pieces.
inline QByteArray runLengthOf(QByteArrayView data) {
  QByteArray out;
  qsizetype i = 0;
  while (i < data.size()) {
    qsizetype run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 3) {
      out.append(char(257 - run)).append(data[i]);
      i += run;
      continue;
    }
    qsizetype literal = 0;
    while (i + literal < data.size() && literal < 128) {
      if (i + literal + 2 < data.size() && data[i + literal] == data[i + literal + 1] &&
          data[i + literal] == data[i + literal + 2]) {
        break;
      }
      ++literal;
    }
    out.append(char(literal - 1)).append(data.sliced(i, literal));
    i += literal;
  }
  out.append(char(128));
  return out;
}

class PdfBuilder {
 public:
  // Adds "number 0 obj body endobj".
  PdfBuilder &object(int number, const QByteArray &body) {
    objects_.emplace_back(number, body);
    return *this;
  }
  // Adds a stream object whose Length is right for `data`.
  PdfBuilder &stream(int number, const QByteArray &dictEntries, const QByteArray &data) {
    return object(number, "<< " + dictEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
                              data + "\nendstream");
  }
  QByteArray build(int root = 1) const {
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    int size = 0;
    for (const auto &o : objects_) size = std::max(size, o.first + 1);
    std::vector<qsizetype> offsets(size_t(size), -1);
    for (const auto &o : objects_) {
      offsets[size_t(o.first)] = out.size();
      out += QByteArray::number(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
    }
    qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int i = 0; i < size; ++i) {
      if (offsets[size_t(i)] < 0) {
        out += "0000000000 65535 f \n";
      } else {
        out += QByteArray::number(offsets[size_t(i)]).rightJustified(10, '0') + " 00000 n \n";
      }
    }
    out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root " + QByteArray::number(root) +
           " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
  }

  // A document whose pages show the given content streams with font F1
  // (Helvetica, no ToUnicode).
  static QByteArray pages(const std::vector<QByteArray> &contents) {
    PdfBuilder b;
    QByteArray kids;
    int next = 4;
    for (const QByteArray &content : contents) {
      kids += QByteArray::number(next) + " 0 R ";
      b.object(next, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                         QByteArray::number(next + 1) + " 0 R >>");
      b.stream(next + 1, "", content);
      next += 2;
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(contents.size())) +
                    " /Resources << /Font << /F1 3 0 R >> >> >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b.build();
  }

 private:
  std::vector<std::pair<int, QByteArray>> objects_;
};

}  // namespace q7::test
