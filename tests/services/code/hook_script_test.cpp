/*
 * Compares the whole generated cmd script with a literal text, for a bare command and for one with
 * arguments.
 */
#include "services/code/hook_script.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(HookScript, QuotesEveryWordForCmd) {
  struct Case {
    QString command;
    QStringList args;
    QString text;
  };
  // A quote inside a word is doubled, and an empty argument still takes its place as a pair of
  // quotes.
  const Case cases[] = {
      {u"python"_s, {}, u"@echo off\r\nchcp 65001>nul\r\n\"python\"\r\n"_s},
      {u"C:\\Program Files\\Python\\python.exe"_s,
       {u"D:\\钩子\\check.py"_s, u""_s, u"say \"hi\""_s, u"100%"_s},
       u"@echo off\r\nchcp 65001>nul\r\n\"C:\\Program Files\\Python\\python.exe\" \"D:\\钩子\\check.py\" \"\" "
       u"\"say \"\"hi\"\"\" \"100%\"\r\n"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(hookScriptText(c.command, c.args), c.text) << c.command.toStdString();
}

}  // namespace
}  // namespace q7
