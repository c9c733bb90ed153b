/*
 * Formats the result of a finished run for the model: time and exit state first, then the two
 * output streams, the warnings and the note.
 */
#include "core/code/code_result.h"

#include <QStringList>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {
// Whole milliseconds as seconds with one decimal, halves rounded up.
QString secondsWithOneDecimal(std::chrono::milliseconds duration) {
  // Adding 50 before dividing by 100 rounds to tenths: 1250 ms gives 13, printed as 1.3, and 1249
  // ms gives 12, printed as 1.2.
  const qint64 tenths = (std::max<qint64>(0, duration.count()) + 50) / 100;
  return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}
}  // namespace

QString CodeResult::toModelText() const {
  QStringList lines;
  lines << u"用时："_s + secondsWithOneDecimal(duration) + u" 秒"_s;
  if (timedOut) {
    // After a time-out the exit code is left out of the report, whatever value it holds.
    lines << u"⏱ 超时了，进程已经被杀掉。"_s;
  } else {
    lines << u"退出码："_s + QString::number(exitCode);
    if (exitCode != 0) lines << u"⚠️ 退出码不是 0，是程序自己报错了。看下面的错误输出。"_s;
  }
  const QString out = trimRight(stdoutText);
  const QString err = trimRight(stderrText);
  if (!out.isEmpty()) lines << QString() << u"输出："_s << out;
  if (!err.isEmpty()) lines << QString() << u"错误输出："_s << err;
  // Judged on the trimmed texts, so output of nothing but white space counts as none.
  if (out.isEmpty() && err.isEmpty()) lines << QString() << u"（它什么都没输出）"_s;
  if (truncated) {
    lines << QString()
          << u"⚠️ 输出太长，上面只留了开头一段（后面的丢掉了）。要看全部就改成只输出你真正需要的部分。"_s;
  }
  if (garbled) {
    lines << QString()
          << u"⚠️ 输出里有大量乱码：这个工具按系统代码页（中文 Windows 是 GBK）输出，这边按 UTF-8 解不了。"
             u"**别拿乱码去分析**。要中文输出就用 run_code 跑脚本——那边给解释器设了 UTF-8，实测有效；"
             u"命令行那一路 cmd 自己是 UTF-8 了（跑在带 `chcp 65001` 的临时脚本里，实测中文路径和中文输出都正常），"
             u"但**按老代码页写字节的第三方工具**仍然会乱，这部分没法从外面救。"_s;
  }
  const QString trimmedNote = note ? trim(*note) : QString();
  if (!trimmedNote.isEmpty()) lines << QString() << trimmedNote;
  return trimRight(lines.join(u'\n'));
}

}  // namespace q7
