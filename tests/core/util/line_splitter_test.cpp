#include "core/util/line_splitter.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

TEST(LineSplitter, EndsLinesAtLfCrAndCrlfWhereverTheInputIsCut) {
  const QByteArray input = "a\nb\r\nc\rd\r\n\ne";
  const QList<QByteArray> expected = {"a", "b", "c", "d", "", "e"};
  // Every way of cutting the input in two, and one byte at a time.
  for (qsizetype cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    LineSplitter splitter;
    QList<QByteArray> lines = splitter.feed(input.left(cut));
    lines += splitter.feed(input.mid(cut));
    if (auto rest = splitter.finish()) lines.append(*rest);
    EXPECT_EQ(lines, expected);
  }
  LineSplitter bytewise;
  QList<QByteArray> lines;
  for (char c : input) lines += bytewise.feed(QByteArray(1, c));
  lines.append(bytewise.finish().value_or("<none>"));
  EXPECT_EQ(lines, expected);
}

TEST(LineSplitter, KeepsNoRestAfterATerminatedLine) {
  LineSplitter splitter;
  EXPECT_EQ(splitter.feed("x\r"), QList<QByteArray>{"x"});
  EXPECT_FALSE(splitter.finish().has_value());
}

}  // namespace
}  // namespace q7
