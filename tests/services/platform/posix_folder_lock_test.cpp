#include "core/platform/folder_lock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(FolderLock, OneHolderAtATime) {
  QTemporaryDir dir;
  {
    const FolderLock first(dir.path(), FolderLock::Wait::no);
    ASSERT_TRUE(first.held()) << first.error().toStdString();
    // Another holder, be it in this process: it does not wait, and nothing
    // went wrong.
    const FolderLock second(dir.path(), FolderLock::Wait::no);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.error().isEmpty());
  }
  const FolderLock after(dir.path(), FolderLock::Wait::yes);
  EXPECT_TRUE(after.held());

  const FolderLock missing(dir.filePath(u"gone"_s), FolderLock::Wait::yes);
  EXPECT_FALSE(missing.held());
  EXPECT_FALSE(missing.error().isEmpty());
}

}  // namespace
}  // namespace q7
