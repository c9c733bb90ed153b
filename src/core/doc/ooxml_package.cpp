/*
 * Escapes text for XML, builds the content type and relationship lists, and packs finished parts
 * into a ZIP archive held in memory. The archive is written through a libzip buffer source,
 * closed, and then read back from that same source into the returned bytes. Escaping is left to
 * the caller: the list builders insert names, types and targets as given. libzip failures end in
 * fail(), which throws std::runtime_error.
 */
#include "core/doc/ooxml_package.h"

#include <zip.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace q7::ooxml {

using namespace Qt::StringLiterals;

namespace {

bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

[[noreturn]] void fail(const char *what, zip_error_t *error) {
  std::string text = std::string("ZIP: ") + what;
  if (error) text += std::string(": ") + zip_error_strerror(error);
  throw std::runtime_error(text);
}

}  // namespace

QString esc(const QString &text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    // A valid pair is copied as two units and ++i steps over the second; the test below would
    // otherwise drop both halves as surrogates.
    if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
      continue;
    }
    if (c.isSurrogate() || !isXmlChar(c.unicode())) continue;
    switch (c.unicode()) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

QByteArray zip(const QList<Part> &parts) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer(
      zip_source_buffer_create(nullptr, 0, 0, &error), &zip_source_free);
  if (!buffer) fail("cannot create the buffer", &error);
  zip_t *archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) fail("cannot open the archive", &error);
  // A successful open hands one reference to the archive, and zip_close releases it. The extra
  // reference taken here is the one the unique_ptr frees.
  zip_source_keep(buffer.get());  // read back after zip_close

  // libzip reads the data at zip_close, so it must live until then.
  QList<QByteArray> contents;
  contents.reserve(parts.size());
  const time_t now = std::time(nullptr);
  for (const auto &part : parts) {
    contents.append(part.xml.toUtf8());
    const QByteArray &data = contents.last();
    zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
    const QByteArray name = part.name.toUtf8();
    const zip_int64_t index =
        source ? zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds, so a source that was not added
      // is freed here.
      if (source) zip_source_free(source);
      zip_discard(archive);
      fail("cannot add a part", nullptr);
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(archive, zip_uint64_t(index), now, 0);
    // The upper 16 bits hold the Unix mode; 0100644 is a regular file with permissions 0644.
    zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(0100644) << 16);
  }
  if (zip_close(archive) < 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    fail("cannot write the archive", nullptr);
  }

  zip_source_t *src = buffer.get();
  if (zip_source_open(src) < 0) fail("cannot read the archive back", zip_source_error(src));
  // The end position gives the size; the second seek rewinds, or the read would start at the end
  // and return nothing.
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  QByteArray out(qsizetype(size), Qt::Uninitialized);
  const zip_int64_t read = zip_source_read(src, out.data(), zip_uint64_t(size));
  zip_source_close(src);
  if (read != size) fail("short read of the archive", nullptr);
  return out;
}

QString contentTypes(const QList<std::pair<QString, QString>> &overrides) {
  QString xml = QString::fromUtf16(kXmlDeclaration) +
                u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                u"<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                u"<Default Extension=\"xml\" ContentType=\"application/xml\"/>"_s;
  // The two-argument arg() fills both places in one pass, so a percent sign in a name is not taken
  // for a placeholder.
  for (const auto &[name, type] : overrides)
    xml += u"<Override PartName=\"%1\" ContentType=\"%2\"/>"_s.arg(name, type);
  return xml + u"</Types>"_s;
}

QString packageRels(const QString &mainPart) {
  return relationships({{u"rId1"_s, u"officeDocument"_s, mainPart}});
}

QString relationships(const QList<Relationship> &rels) {
  QString xml = QString::fromUtf16(kXmlDeclaration) +
                u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"_s;
  for (const auto &rel : rels)
    xml += u"<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/%2\" Target=\"%3\"/>"_s
               .arg(rel.id, rel.type, rel.target);
  return xml + u"</Relationships>"_s;
}

}  // namespace q7::ooxml
