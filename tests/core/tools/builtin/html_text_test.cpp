// The page-to-text walk over gumbo against the same walk over html5lib's
// tree (another HTML5 tree builder), on hand-made cases and saved real pages;
// and pages built to exhaust a naive parse or walk.

#include "core/tools/builtin/html_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "core/util/json.h"
#include "core/util/text.h"
#include "support/outside_programs.h"
#include "support/wait.h"
#include "support/paths.h"
#include "support/peak_memory.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QString fixtures() { return test::fixturePath(u"html"_s); }

// The reference text of every fixture page, by file name.
QMap<QString, QString> referenceTexts(const QStringList &paths) {
  QProcess python;
  python.start(test::outsideProgram(u"/usr/bin/python3"_s), QStringList{fixtures() + u"/html_to_text.py"_s} + paths);
  EXPECT_TRUE(python.waitForFinished(120'000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QMap<QString, QString> texts;
  const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
  for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
    const std::optional<Json> text = parseJson(QByteArrayView(lines[i + 1]));
    if (text && text->is_string()) texts[QString::fromUtf8(lines[i])] = fromStd(text->get<std::string>());
  }
  return texts;
}

QString readPage(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return decodeUtf8Lossy(file.readAll());
}

using test::peakKiB;

using test::resetPeak;

TEST(HtmlText, SameTextAsTheWalkOverAnotherHtml5TreeBuilder) {
  QStringList paths;
  for (const QString &name : QDir(fixtures()).entryList({u"*.html"_s}, QDir::Files, QDir::Name))
    paths << fixtures() + u"/"_s + name;
  ASSERT_GE(paths.size(), 8);
  const QMap<QString, QString> expected = referenceTexts(paths);
  ASSERT_EQ(expected.size(), paths.size());
  for (const QString &path : paths) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(htmlToText(readPage(path)), expected[path]);
  }
}

TEST(HtmlText, WhatIsDroppedAndHowLinesFall) {
  struct Case {
    QString html;
    QString text;
  } cases[] = {
      {u"<html><head><title>标题</title></head><body>正文</body></html>"_s, u"正文"_s},
      {u"<script>a</script><style>b</style><nav>c</nav><footer>d</footer><noscript>e</noscript>"
       u"<iframe>f</iframe><svg><text>g</text></svg>留下"_s,
       u"留下"_s},
      {u"<p>一</p><p>二</p><div>三</div>"_s, u"一\n\n二\n\n三"_s},
      {u"<div><div><div>深</div></div></div>后"_s, u"深\n\n后"_s},
      {u"a&nbsp;&nbsp; \t b<br>c"_s, u"a b\n\nc"_s},
      {u"<p>  </p>"_s, QString()},
      {QString(), QString()},
      {u"<!-- 只有注释 -->"_s, QString()},
  };
  for (const Case &c : cases) EXPECT_EQ(htmlToText(c.html), c.text) << c.html.toStdString();
}

TEST(HtmlText, DeepAndBrokenPagesStayBounded) {
  // 174,000 nested inline elements under the fetch cap: a recursive walk
  // would overflow the stack.
  QString deep;
  const int depth = 174'000;
  deep.reserve(depth * 3 + 8);
  for (int i = 0; i < depth; ++i) deep += u"<i>"_s;
  deep += u"深处"_s;
  EXPECT_EQ(htmlToText(deep), u"深处"_s);

  // Unclosed block elements: every parse error would keep a copy of the
  // open elements, gigabytes for this page.
  QString unclosed;
  for (int i = 0; i < 20'000; ++i) unclosed += u"<div>"_s;
  unclosed += u"底"_s;
  resetPeak();
  const qint64 before = peakKiB();
  const QString text = test::await(htmlToTextInBackground(unclosed), 300'000);
  EXPECT_EQ(text, u"底"_s);
  EXPECT_LT(peakKiB() - before, 400 * 1024) << "peak grew by " << peakKiB() - before << " KiB";
}

}  // namespace
}  // namespace q7
