#include <gtest/gtest.h>

#include "support/source_includes.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The tools know nothing of the agent loop that calls them: a tool that
// runs loops of its own lives beside the agent.
TEST(ToolsIncludes, NothingUnderTheToolsReachesUpIntoTheAgent) {
  const QMap<QString, QStringList> includes = test::projectIncludesUnder(u"core/tools"_s);
  ASSERT_FALSE(includes.isEmpty());
  for (auto it = includes.begin(); it != includes.end(); ++it)
    for (const QString &name : it.value())
      EXPECT_FALSE(name.startsWith(u"core/agent/"_s)) << it.key().toStdString() << " includes " << name.toStdString();
}

}  // namespace
}  // namespace q7
