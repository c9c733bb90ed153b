#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMap>
#include <QSet>

#include "support/source_includes.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The module's files form no circle: what two of them share lives in a
// file of its own that includes neither.
TEST(CodeIncludes, NoTwoFilesOfTheModuleIncludeEachOther) {
  const QMap<QString, QStringList> includes = test::projectIncludesUnder(u"services/code"_s);
  ASSERT_FALSE(includes.isEmpty());
  const auto unit = [](const QString &path) {
    const QFileInfo info(path);
    return info.path() + u'/' + info.completeBaseName();
  };
  // Unit (header and source together) → the units it includes.
  QMap<QString, QSet<QString>> reaches;
  for (auto it = includes.begin(); it != includes.end(); ++it)
    for (const QString &name : it.value())
      if (name.startsWith(u"services/code/"_s) && unit(name) != unit(it.key())) reaches[unit(it.key())] << unit(name);
  for (auto it = reaches.begin(); it != reaches.end(); ++it)
    for (const QString &other : it.value())
      EXPECT_FALSE(reaches.value(other).contains(it.key())) << it.key().toStdString() << " <-> " << other.toStdString();
}

}  // namespace
}  // namespace q7
