/*
 * Checks which rules file loadProjectRulesSync picks under a project root and how it trims and
 * shortens the text. Real files are written into a temporary folder and the returned path and text
 * compared. Files pile up within the first test, so its steps depend on their order.
 */
#include "services/agent/project_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The folder is made first because QFile does not create parents. A failed ASSERT leaves only this
// helper, not the calling test. The file is flushed and closed on return, before the loader reads
// it.
void write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

TEST(ProjectRules, TheFirstCandidateWithTextWins) {
  QTemporaryDir dir;
  const QString root = dir.path();
  EXPECT_FALSE(loadProjectRulesSync(root));
  EXPECT_FALSE(loadProjectRulesSync(u"  "_s));
  EXPECT_FALSE(loadProjectRulesSync(root + u"/missing"_s));

  write(root + u"/.tolvane/rules.md"_s, "  先写测试  \n");
  EXPECT_EQ(loadProjectRulesSync(u"  "_s + root + u"\t"_s),
            (ProjectRules{root + u"/.tolvane/rules.md"_s, u"先写测试"_s}));

  // Blank, undecodable or unreadable candidates are passed over.
  write(root + u"/AGENTS.md"_s, " \n\xEF\xBB\xBF\t\n");   // white space and a byte-order mark
  write(root + u"/TOLVANE.md"_s, "\xff\xfe rules");          // not UTF-8
  EXPECT_EQ(loadProjectRulesSync(root)->path, root + u"/.tolvane/rules.md"_s);
  // The file has to go first, as mkpath cannot make a folder where a file stands.
  QFile::remove(root + u"/TOLVANE.md"_s);
  QDir().mkpath(root + u"/TOLVANE.md"_s);  // a folder, not a file
  EXPECT_EQ(loadProjectRulesSync(root)->path, root + u"/.tolvane/rules.md"_s);

  // Replaces the blank AGENTS.md, which now wins over .tolvane/rules.md. The byte-order mark and
  // the trailing line break are dropped, the inner \r\n stays.
  write(root + u"/AGENTS.md"_s, "\xEF\xBB\xBF# 规矩\r\n用中文回答\r\n");
  EXPECT_EQ(loadProjectRulesSync(root), (ProjectRules{root + u"/AGENTS.md"_s, u"# 规矩\r\n用中文回答"_s}));
}

TEST(ProjectRules, LongRulesAreCutAt8000UnitsWithTheirFullLength) {
  QTemporaryDir dir;
  struct Case {
    QString rules;
    QString text;
  } cases[] = {
      {QString(8000, u'规'), QString(8000, u'规')},
      {QString(8001, u'规'), QString(8000, u'规') + u"\n\n（已截断，原文 8001 字）"_s},
      // A surrogate pair across the cut is not split.
      {QString(7998, u'a') + u"😀"_s, QString(7998, u'a') + u"😀"_s},
      {QString(7999, u'a') + u"😀"_s, QString(7999, u'a') + u"\n\n（已截断，原文 8001 字）"_s},
  };
  for (const auto &c : cases) {
    // The added line breaks must be trimmed before measuring, or the 8000-unit row would count
    // 8003 and be cut.
    write(dir.filePath(u"AGENTS.md"_s), u"\n"_s.append(c.rules).append(u"\n\n"_s).toUtf8());
    EXPECT_TRUE(loadProjectRulesSync(dir.path())->text == c.text) << c.rules.size();
  }
}

}  // namespace
}  // namespace q7
