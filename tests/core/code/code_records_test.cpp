/*
 * Fixes the texts in which code runs and background tasks are reported to the model, along with
 * the table of code languages. Each record is filled by hand and its toModelText is compared in
 * full, so changing a word, a blank line or the order of the parts fails here. No program is
 * started.
 */
#include <gtest/gtest.h>

#include "core/code/background_task.h"
#include "core/code/code_language.h"
#include "core/code/code_result.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

TEST(CodeLanguage, TableAndLookUp) {
  EXPECT_EQ(allCodeLanguages(), (QList<CodeLanguage>{CodeLanguage::python, CodeLanguage::node, CodeLanguage::javascript}));
  EXPECT_EQ(codeLanguageLabel(CodeLanguage::node), u"Node.js"_s);
  EXPECT_EQ(codeLanguageExtension(CodeLanguage::python), u".py"_s);
  EXPECT_EQ(codeLanguageExtension(CodeLanguage::javascript), u".js"_s);
  EXPECT_EQ(codeLanguageFromId(u"node"_s), CodeLanguage::node);
  EXPECT_EQ(codeLanguageFromId(u"javascript"_s), CodeLanguage::javascript);
  // Ids must match exactly: other case, a leading space or a file extension gives nothing.
  for (const QString &id : {u"Python"_s, u" python"_s, u""_s, u"js"_s})
    EXPECT_FALSE(codeLanguageFromId(id).has_value()) << id.toStdString();
}

TEST(CodeResult, ModelText) {
  struct Case {
    const char *name;
    CodeResult result;
    QString expected;
  };
  CodeResult silent;
  // A half rounds up: 1250 ms has to read 1.3, where printf with an exact 1.25 commonly prints
  // 1.2.
  silent.duration = 1250ms;

  CodeResult failed;
  failed.exitCode = 2;
  failed.duration = 40ms;
  // Trailing blanks and line breaks are cut, so the sections stay one blank line apart whatever
  // the program printed.
  failed.stdoutText = u"partial \n\n"_s;
  failed.stderrText = u"Traceback: boom\n"_s;
  failed.note = u"  脚本文件：`/tmp/q7_1.py`\n"_s;

  CodeResult timedOut;
  // On a timeout the notice takes the place of the exit code line, so this -1 never appears in the
  // text.
  timedOut.exitCode = -1;
  timedOut.timedOut = true;
  timedOut.duration = 60'049ms;
  // Output of blanks alone counts as no output.
  timedOut.stderrText = u"   "_s;

  CodeResult flagged;
  flagged.duration = 999ms;
  flagged.stdoutText = u"x"_s;
  flagged.truncated = true;
  flagged.garbled = true;
  // A blank note adds no paragraph; the truncation warning comes before the one about garbled
  // text.
  flagged.note = u"  "_s;

  const QString truncatedLine =
      u"⚠️ 输出太长，上面只留了开头一段（后面的丢掉了）。要看全部就改成只输出你真正需要的部分。"_s;
  const Case cases[] = {
      {"silent", silent, u"用时：1.3 秒\n退出码：0\n\n（它什么都没输出）"_s},
      {"failed", failed,
       u"用时：0.0 秒\n退出码：2\n⚠️ 退出码不是 0，是程序自己报错了。看下面的错误输出。\n\n输出：\npartial\n\n"
       u"错误输出：\nTraceback: boom\n\n脚本文件：`/tmp/q7_1.py`"_s},
      {"timed out", timedOut, u"用时：60.0 秒\n⏱ 超时了，进程已经被杀掉。\n\n（它什么都没输出）"_s},
      {"flagged", flagged,
       u"用时：1.0 秒\n退出码：0\n\n输出：\nx\n\n"_s + truncatedLine +
           u"\n\n⚠️ 输出里有大量乱码：这个工具按系统代码页（中文 Windows 是 GBK）输出，这边按 UTF-8 解不了。"
           u"**别拿乱码去分析**。要中文输出就用 run_code 跑脚本——那边给解释器设了 UTF-8，实测有效；"
           u"命令行那一路 cmd 自己是 UTF-8 了（跑在带 `chcp 65001` 的临时脚本里，实测中文路径和中文输出都正常），"
           u"但**按老代码页写字节的第三方工具**仍然会乱，这部分没法从外面救。"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result.toModelText(), c.expected) << c.name;
}

TEST(BackgroundTask, SpanAndModelText) {
  // Spans are cut to whole seconds, not rounded, so 59,999 ms stays at 59 and does not become a
  // minute.
  EXPECT_EQ(humanSpan(59'999ms), u"59 秒"_s);
  EXPECT_EQ(humanSpan(60s), u"1 分 0 秒"_s);
  EXPECT_EQ(humanSpan(125s), u"2 分 5 秒"_s);

  BackgroundTask running;
  running.id = u"bg-3"_s;
  running.command = u"npm run dev"_s;
  running.running = true;
  // Without output, a running task says there is nothing new, while an ended one says there was
  // none.
  running.elapsed = 59s;
  running.note = u"它还活着。关掉 App 也不会停，下次打开还能接上。"_s;
  EXPECT_EQ(running.toModelText(),
            u"任务 bg-3：npm run dev\n还在跑（已经跑了 59 秒）。\n（这段时间没有新输出）\n\n"
            u"它还活着。关掉 App 也不会停，下次打开还能接上。"_s);

  BackgroundTask lost;
  lost.id = u"bg-4"_s;
  lost.command = u"make"_s;
  // The exit code is left unset and must show as null, which keeps an unknown result apart from 0.
  lost.elapsed = 60s;
  lost.output = u"built\n"_s;
  lost.truncatedHead = true;
  lost.note = u"进程已经不在了（可能被杀掉或者自己崩了），没拿到退出码。"_s;
  EXPECT_EQ(lost.toModelText(),
            u"任务 bg-4：make\n已经结束，退出码：null，用时 1 分 0 秒。\n\n输出：\nbuilt\n\n"
            u"⚠️ 输出太长，前面那段已经丢掉了，这里只有最近的部分。要跟进更早的内容，只能让它把关键行写进文件再读。\n\n"
            u"进程已经不在了（可能被杀掉或者自己崩了），没拿到退出码。"_s);

  BackgroundTask stopped;
  stopped.id = u"bg-5"_s;
  stopped.command = u"serve"_s;
  stopped.exitCode = -1;
  // The timeout wins over the exit code; once the flag is cleared below, the same record shows -1.
  stopped.timedOut = true;
  // Minutes are the largest unit, so two hours read as 120 minutes and 0 seconds.
  stopped.elapsed = 7200s;
  EXPECT_EQ(stopped.toModelText(), u"任务 bg-5：serve\n跑太久（120 分 0 秒），被自动停掉了。\n（没有输出）"_s);

  stopped.timedOut = false;
  EXPECT_EQ(stopped.toModelText(), u"任务 bg-5：serve\n已经结束，退出码：-1，用时 120 分 0 秒。\n（没有输出）"_s);
}

}  // namespace
}  // namespace q7
