/*
 * Turns a picked file into a text attachment or throws an AttachmentIntakeException. prepare asks
 * for the length, reads chunks up to a byte cap and hands the bytes to decodeText, which takes
 * UTF-16 with a byte order mark or valid UTF-8 and refuses what looks binary. The text is then
 * clipped to a character cap, and reaching the byte cap or exceeding the character cap marks the
 * attachment truncated.
 */
#include "services/intake/attachment_intake.h"

#include <QStringDecoder>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

[[noreturn]] void refuseAsBinary(const QString &name) {
  throw AttachmentIntakeException(u"「"_s + name + u"」看起来是二进制文件（PDF、Word、压缩包这类），我目前只能读文本文件。"_s);
}

// Starts past the two-byte mark and drops an odd last byte. The bytes 41 00 give U+0041 when
// little-endian, U+4100 otherwise.
QString utf16(const QByteArray &bytes, bool littleEndian) {
  QString text;
  text.reserve((bytes.size() - 2) / 2);
  for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uchar>(bytes[i]);
    const auto b = static_cast<uchar>(bytes[i + 1]);
    text += QChar(littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
  }
  return text;
}

QCoro::Task<QByteArray> readCapped(std::shared_ptr<PickedFile> file, qsizetype cap) {
  QByteArray bytes;
  QCoro::AsyncGenerator<QByteArray> stream = file->chunks();
  QCORO_FOREACH(const QByteArray &chunk, stream) {
    bytes += chunk;
    // Leaving here leaves the stream at its yield, where it may end.
    if (bytes.size() >= cap) break;
  }
  // The last chunk may overshoot: with a cap of 10, chunks of 6 and 6 make 12 bytes, cut back to
  // 10.
  if (bytes.size() > cap) bytes.truncate(cap);
  co_return bytes;
}

}  // namespace

QString AttachmentIntake::fileName(const QString &picked) {
  QString name = trim(picked);
  const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (slash >= 0) name = trim(name.mid(slash + 1));
  return name.isEmpty() ? u"（未命名文件）"_s : name;
}

QString AttachmentIntake::decodeText(const QByteArray &bytes, const QString &name, bool cut) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<uchar>(bytes[0]);
    const auto b1 = static_cast<uchar>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return utf16(bytes, true);
    if (b0 == 0xFE && b1 == 0xFF) return utf16(bytes, false);
  }
  // Must follow the UTF-16 checks, since ASCII text in UTF-16 is half NUL bytes.
  if (QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 4096)).contains('\0')) refuseAsBinary(name);

  QByteArrayView rest(bytes);
  if (rest.startsWith("\xEF\xBB\xBF")) rest = rest.sliced(3);
  // The byte cap can split a multi-byte character; without dropping the partial tail, valid text
  // would fail to decode.
  if (cut) rest = rest.first(completeUtf8Prefix(rest));
  // Stateless and keeping a second mark as U+FEFF: the bytes as they are.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(rest);
  if (decoder.hasError()) {
    throw AttachmentIntakeException(
        u"这个文件不是 UTF-8 文本（可能是 GBK 编码的老文件，或者干脆是二进制）。用记事本另存为 UTF-8 再试一次。"_s);
  }
  qsizetype controls = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 32 && u != 9 && u != 10 && u != 13) ++controls;
  }
  // Tab, line feed and carriage return were not counted. Of 1000 code units, 20 controls pass and
  // 21 are refused.
  if (!text.isEmpty() && double(controls) / double(text.size()) > 0.02) refuseAsBinary(name);
  return text;
}

QCoro::Task<Attachment> AttachmentIntake::prepare(std::shared_ptr<PickedFile> file) const {
  const qsizetype bytesCap = byteCap;
  const qsizetype charsCap = charCap;
  const QString name = fileName(file->name());

  qint64 size = 0;
  try {
    auto measuring = file->length();
    size = co_await measuring;
  } catch (...) {
    throw AttachmentIntakeException(u"读不到这个文件的信息，换一个试试。"_s);
  }

  QByteArray bytes;
  try {
    auto reading = readCapped(file, bytesCap);
    bytes = co_await reading;
  } catch (...) {
    throw AttachmentIntakeException(u"读不到这个文件，换一个试试。"_s);
  }
  if (bytes.isEmpty()) throw AttachmentIntakeException(u"「"_s + name + u"」是空文件。"_s);

  // Reading stops at the cap without looking for more, so a file of exactly that many bytes counts
  // as cut.
  const bool atCap = bytes.size() >= bytesCap;
  QString text = decodeText(bytes, name, atCap);
  bool truncated = atCap;
  if (text.size() > charsCap) {
    text = clipAtCodeUnit(text, charsCap);
    truncated = true;
  }
  // The size is the length the file reported, not the amount read.
  co_return Attachment{name, text, size, truncated};
}

}  // namespace q7
