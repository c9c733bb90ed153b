#include "core/util/file_names.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// A NUL anywhere in a path is refused with one sentence; every other
// character, the ones that look alike included, passes.
TEST(FileNames, NulInPath) {
  const QString refusal =
      u"路径里有 NUL 字符（\\0）。文件名里不可能有它，系统会在那儿把路径截断，变成另一个文件——我不碰。"_s;
  const struct {
    QString path;
    bool refused;
  } cases[] = {
      {u"/tmp/a.txt"_s, false},
      {u""_s, false},
      {u"/tmp/a\\0b"_s, false},  // a backslash and a digit
      {u"/tmp/\u2400"_s, false},  // the picture of a NUL
      {QString(QChar(0)), true},
      {u"/tmp/a.txt"_s + QChar(0) + u".bak"_s, true},
      {QChar(0) + u"/tmp/a.txt"_s, true},
      {u"/tmp/a.txt"_s + QChar(0), true},
  };
  for (const auto &c : cases) {
    const std::optional<QString> answer = nulInPath(c.path);
    EXPECT_EQ(answer.has_value(), c.refused) << c.path.toStdString();
    if (answer) EXPECT_EQ(*answer, refusal);
  }
}

}  // namespace
}  // namespace q7
