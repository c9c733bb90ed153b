/*
 * Checks how text is escaped for XML and how named parts are packed into a zip archive. The
 * escaping cases pair an input with its exact output. The archive is read back through libzip
 * rather than the code under test, so entry order, compression and file mode are judged
 * independently.
 */
#include "core/doc/ooxml_package.h"

#include <zip.h>

#include <gtest/gtest.h>

namespace q7::ooxml {
namespace {

using namespace Qt::StringLiterals;

TEST(OoxmlPackage, EscapesAndDropsWhatXmlCannotCarry) {
  QString loneHigh = u"a"_s;
  // A literal cannot name a surrogate on its own, so the unpaired halves are built as raw QChars;
  // esc must drop them yet keep the valid pair in the U+1F600 case.
  loneHigh += QChar(0xD83D);
  loneHigh += u"b"_s;
  QString loneLow = QChar(0xDE00);
  const std::pair<QString, QString> cases[] = {
      {u"&lt; & <a href=\"x\">'y'</a>"_s, u"&amp;lt; &amp; &lt;a href=&quot;x&quot;&gt;&apos;y&apos;&lt;/a&gt;"_s},
      {u"tab\tline\ncr\r"_s, u"tab\tline\ncr\r"_s},
      {u"nul\u0000bell\u0007esc\u001B"_s, u"nulbellesc"_s},
      {u"\uFFFE\uFFFFok\uFFFD"_s, u"ok\uFFFD"_s},
      {u"pair \U0001F600 kept"_s, u"pair \U0001F600 kept"_s},
      {loneHigh, u"ab"_s},
      {loneLow, u""_s},
      {u"中文"_s, u"中文"_s},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(esc(in), out);
}

TEST(OoxmlPackage, ZipKeepsOrderAndDeflatesWithMode0644) {
  const QString big = u"<a>"_s + u"repeat "_s.repeated(1000) + u"</a>"_s;
  const QByteArray archive = zip({{u"b.xml"_s, big}, {u"a/名.xml"_s, u"<x/>"_s}, {u"[c].xml"_s, u""_s}});

  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes owned by archive, which must therefore outlive reader.
  zip_source_t *source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
  zip_t *reader = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(reader, nullptr) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(reader, 0), 3);
  const char *names[] = {"b.xml", "a/名.xml", "[c].xml"};
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(reader, i, 0, &stat), 0);
    EXPECT_STREQ(stat.name, names[i]);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(reader, i, 0, &system, &attributes);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX);
    // The upper 16 bits hold the Unix mode: a regular file with rw-r--r--.
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_stat_t first;
  zip_stat_index(reader, 0, 0, &first);
  EXPECT_EQ(first.size, zip_uint64_t(big.toUtf8().size()));
  // big is 3 + 7000 + 4 = 7007 bytes, so its deflated size must stay below 700.
  EXPECT_LT(first.comp_size, first.size / 10);
  zip_close(reader);
}

}  // namespace
}  // namespace q7::ooxml
