/*
 * Checks the arguments that ask tasklist about one process id, and the reading of its printed row
 * back into an image name.
 */
#include "core/platform/process_lookup.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(Tasklist, ArgumentsFilterOnePidWithoutHeader) {
  EXPECT_EQ(tasklistArguments(4242), (QStringList{u"/FI"_s, u"PID eq 4242"_s, u"/NH"_s}));
}

TEST(Tasklist, RowsNameThePidAsAWholeWord) {
  struct Case {
    QString output;
    qint64 pid;
    // Set when a row names the pid. Pid 0 gives nullopt although its row is there.
    std::optional<QString> image;
  };
  // An image name may hold blanks, as "Memory Compression" does, so a row cannot simply be cut at
  // its first blank. The "no tasks" line is translated by Windows, so a miss has to follow from
  // the absent pid and not from the wording.
  const Case cases[] = {
      {u"\r\ncmd.exe                       4242 Console                    1      4,120 K\r\n"_s, 4242, u"cmd.exe"_s},
      {u"q7_run.exe                    77 Console    1   1,024 K\r\n"_s, 77, u"q7_run.exe"_s},
      {u"System Idle Process              0 Services                   0          8 K\r\n"_s, 0, std::nullopt},
      {u"Memory Compression          2456 Services                   0    512,300 K\r\n"_s, 2456,
       u"Memory Compression"_s},
      // The pid only inside a longer number or word is no row of it.
      {u"cmd.exe                      14242 Console    1   4,120 K\r\n"_s, 4242, std::nullopt},
      {u"app_4242.exe                   17 Console    1   4,120 K\r\n"_s, 4242, std::nullopt},
      {u"INFO: No tasks are running which match the specified criteria.\r\n"_s, 4242, std::nullopt},
      {u"信息: 没有运行的任务匹配指定标准。\r\n"_s, 4242, std::nullopt},
      {u""_s, 4242, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tasklistImageName(c.output, c.pid), c.image) << c.output.toStdString();
}

}  // namespace
}  // namespace q7
