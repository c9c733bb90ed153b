/*
 * Turns a read-out of a background command into the model's report: the state line first, then the
 * output, the warning about a lost head, and the note.
 */
#include "core/code/background_task.h"

#include <QStringList>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString humanSpan(std::chrono::milliseconds elapsed) {
  // Part seconds are dropped: 59999 ms gives 59 seconds, 125000 ms gives 2 minutes 5. A negative
  // span counts as 0.
  const qint64 seconds = std::max<qint64>(0, elapsed.count() / 1000);
  if (seconds < 60) return QString::number(seconds) + u" 秒"_s;
  return QString::number(seconds / 60) + u" 分 "_s + QString::number(seconds % 60) + u" 秒"_s;
}

QString BackgroundTask::toModelText() const {
  QStringList lines;
  lines << u"任务 "_s + id + u"："_s + command;
  const QString span = humanSpan(elapsed);
  // Tested first, so a task with both flags set reads as still running.
  if (running) {
    lines << u"还在跑（已经跑了 "_s + span + u"）。"_s;
  } else if (timedOut) {
    lines << u"跑太久（"_s + span + u"），被自动停掉了。"_s;
  } else {
    // An end without a code is printed as the word null.
    const QString code = exitCode ? QString::number(*exitCode) : u"null"_s;
    lines << u"已经结束，退出码："_s + code + u"，用时 "_s + span + u"。"_s;
  }
  const QString out = trimRight(output);
  if (!out.isEmpty()) {
    lines << QString() << u"输出："_s << out;
  } else {
    lines << (running ? u"（这段时间没有新输出）"_s : u"（没有输出）"_s);
  }
  if (truncatedHead) {
    lines << QString()
          << u"⚠️ 输出太长，前面那段已经丢掉了，这里只有最近的部分。要跟进更早的内容，只能让它把关键行写进文件再读。"_s;
  }
  const QString trimmedNote = note ? trim(*note) : QString();
  if (!trimmedNote.isEmpty()) lines << QString() << trimmedNote;
  return trimRight(lines.join(u'\n'));
}

}  // namespace q7
