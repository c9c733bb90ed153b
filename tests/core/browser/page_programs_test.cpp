/*
 * Checks the JavaScript that the browser builders return: node must parse it, the placeholders
 * must be replaced by the given values, and a table fixes how a QString becomes a string literal.
 * Node only checks the syntax and runs nothing, so a program that parses but does the wrong thing
 * in a page still passes that check.
 */
#include "core/browser/page_programs.h"
#include "support/outside_programs.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// node reads a program as a script: the same text V8 gets from the driver.
void expectNodeAccepts(const QString &name, const QString &program) {
  // A failed ASSERT below returns from this helper alone and the caller goes on to its next
  // program, so the trace has to say which one failed.
  SCOPED_TRACE(name.toStdString());
  QTemporaryDir folder;
  QFile file(folder.filePath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(program.toUtf8());
  // Closing flushes the buffered text; node could otherwise read a short or empty file.
  file.close();
  QProcess node;
  node.start(test::outsideProgram(u"node"_s), {u"--check"_s, file.fileName()});
  ASSERT_TRUE(node.waitForFinished(30'000));
  EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
}

TEST(PagePrograms, EveryProgramAndFilledTemplateIsValidJavaScript) {
  const QDir sources(test::sourcePath(u"src/core/browser/page_programs"_s));
  const QStringList files = sources.entryList({u"*.js"_s}, QDir::Files);
  // The exact list makes a newly added program fail here until it is named.
  EXPECT_EQ(files, QStringList({u"click.js"_s, u"scroll.js"_s, u"snapshot.js"_s, u"type.js"_s}));
  for (const QString &name : files) {
    QFile file(sources.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    expectNodeAccepts(name, QString::fromUtf8(file.readAll()));
  }
  expectNodeAccepts(u"snapshot-sent.js"_s, browserSnapshotJs());
  expectNodeAccepts(u"click-sent.js"_s, browserClickJs(-3));
  // The text gathers what could end or break a literal: both quotes, a backslash, line breaks, a
  // template opening and a placeholder word.
  expectNodeAccepts(u"type-sent.js"_s, browserTypeJs(7, u"\"';\\\n\u2028\u2029</script>${x}`__REF__`"_s));
  expectNodeAccepts(u"scroll-sent.js"_s, browserScrollJs(ScrollDirection::up));
}

TEST(PagePrograms, PlaceholdersAreFilledOnce) {
  EXPECT_FALSE(browserSnapshotJs().contains(u"__"_s + u"REF__"_s));
  const QString click = browserClickJs(12);
  EXPECT_FALSE(click.contains(u"__REF__"_s));
  EXPECT_TRUE(click.contains(u"state.refs[12 - 1]"_s));

  // The number first, then the text: a text holding a placeholder word is
  // inserted as it is.
  const QString type = browserTypeJs(4, u"__REF__ and __TEXT__"_s);
  // Were the text put in first, the pass for the number would turn its __REF__ into 4.
  EXPECT_TRUE(type.contains(u"const text = \"__REF__ and __TEXT__\";"_s));
  EXPECT_TRUE(type.contains(u"state.refs[4 - 1]"_s));

  const QString scroll = browserScrollJs(ScrollDirection::bottom);
  EXPECT_TRUE(scroll.contains(u"const direction = 'bottom';"_s));
  EXPECT_TRUE(scroll.contains(u"const factor = 0.80;"_s));
}

TEST(PagePrograms, StringLiteralsTable) {
  const struct {
    QString text;
    QString literal;
  } cases[] = {
      {u"plain"_s, u"\"plain\""_s},
      {u"a \"quote\" and a \\ backslash"_s, u"\"a \\\"quote\\\" and a \\\\ backslash\""_s},
      {u"two\nlines\ttab"_s, u"\"two\\nlines\\ttab\""_s},
      {u"\u2028 and \u2029"_s, u"\"\\u2028 and \\u2029\""_s},
      {u"</script>${x}"_s, u"\"</script>${x}\""_s},
      {u"中文 😀"_s, u"\"中文 😀\""_s},
      {QString(), u"\"\""_s},
  };
  // A null QString must give an empty pair of quotes, and text beyond ASCII stays unescaped apart
  // from the two line separators.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(jsStringLiteral(c.text), c.literal);
  }
}

}  // namespace
}  // namespace q7
