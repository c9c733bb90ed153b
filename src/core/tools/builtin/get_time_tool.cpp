/*
 * Answers with the current local time as one line of Chinese text, read from a replaceable time
 * source at each call.
 */
#include "core/tools/builtin/get_time_tool.h"

#include "core/util/clock.h"

using namespace Qt::StringLiterals;

namespace q7 {

GetTimeTool::GetTimeTool(LocalNow now) : now_(std::move(now)) {
  // Calling an empty std::function throws, so a missing source is replaced here.
  if (!now_) now_ = [] { return Clock::instance().nowLocal(); };
}

QString GetTimeTool::name() const { return u"get_time"_s; }

QString GetTimeTool::description() const {
  return u"获取当前日期和时间。需要知道\"现在几点\"\"今天几号\"\"星期几\"时使用。"_s;
}

QString GetTimeTool::format(const QDateTime &local) {
  static const QString weekdays[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
  const QDate date = local.date();
  const QTime time = local.time();
  // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Sunday takes index 6. Hour and minute are
  // padded: 8:05 gives 08:05.
  return u"%1年%2月%3日 星期%4 %5:%6"_s.arg(date.year())
      .arg(date.month())
      .arg(date.day())
      .arg(weekdays[date.dayOfWeek() - 1])
      .arg(time.hour(), 2, 10, QChar(u'0'))
      .arg(time.minute(), 2, 10, QChar(u'0'));
}

QCoro::Task<ToolResult> GetTimeTool::call(Json, std::shared_ptr<ToolContext>) {
  co_return ToolResult::success(format(now_()));
}

}  // namespace q7
