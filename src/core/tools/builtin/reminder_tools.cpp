/*
 * Turns a model's request into a stored one-time reminder and reports what is stored. Creation
 * validates first: it parses the time strictly, compares it with one reading of an injectable
 * clock, and only then asks the context for the store. Bad times leave as ToolInputException with
 * a sentence for the model, while a session without a store gets an ordinary failure result.
 * Listing reads pending reminders, adds fired ones on request, and prints times in the same shape
 * that creation accepts.
 */
#include "core/tools/builtin/reminder_tools.h"

#include "core/reminder/reminder.h"
#include "core/reminder/reminder_store.h"
#include "core/tools/tool_context.h"
#include "core/util/clock.h"
#include "core/util/text.h"
#include "core/util/time_format.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Pads with a zero to width two, so 7 becomes "07".
QString twoDigits(int value) { return u"%1"_s.arg(value, 2, 10, QChar(u'0')); }

// `QChar::isDigit` would also accept digits of other scripts, which the subtraction of '0' in
// `digitsAt` would turn into wrong numbers.
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// The number of the digits at [from, from + count).
int digitsAt(const QString &text, qsizetype from, qsizetype count) {
  int value = 0;
  // Nothing is checked here: the caller must already know that the range lies inside the text and
  // holds ASCII digits. "2026" builds up as 2, 20, 202, 2026.
  for (qsizetype i = from; i < from + count; ++i) value = value * 10 + (text[i].unicode() - u'0');
  return value;
}

const QString kNoStore = u"提醒功能现在用不了：这个会话没有提醒库。"_s;

}  // namespace

ReminderCreateTool::ReminderCreateTool(LocalNow now) : now_(std::move(now)) {
  // Calling an empty std::function throws, so the default is put in place here and `call` can use
  // `now_` without a test.
  if (!now_) now_ = [] { return Clock::instance().nowLocal(); };
}

QString ReminderCreateTool::name() const { return u"reminder_create"_s; }

QString ReminderCreateTool::description() const {
  return u"给用户设一条定时提醒。到点那句话会出现在对话里（标着「提醒」），App 当时没开着的话，用户下次打开会立刻补上。\n\n"
         u"**什么时候用**：用户明确让你提醒，而且说清了具体时间点。「明天下午三点提醒我交作业」「一小时后叫我」都算。\n\n"
         u"**什么时候别用**：\n"
         u"- 用户没给时间，或者时间含糊（「晚点提醒我」「过会儿」）——先问清楚是几点，**不要自己猜一个时间塞进去**。猜错比不设更烦人\n"
         u"- 用户要的是「每天提醒我」这种重复的——现在只支持一次性，如实说明，并问要不要先设最近的那一次\n"
         u"- **绝对不要主动给用户设提醒。** 只能是用户要求的\n\n"
         u"`say` 要**现在就写好**，写得像人说话，一两句就够。不要写成「提醒：交作业」这种机器口气。"_s;
}

Json ReminderCreateTool::inputSchema() const {
  return Json{
      {"type", "object"},
      {"properties",
       {{"fire_at",
         {{"type", "string"},
          {"description",
           "什么时候响。绝对时间，格式 `YYYY-MM-DD HH:MM`（本地时间），比如 2026-09-26 15:00。别传「明天下午三点」这种自然语言，"
           "自己换算好再传。"}}},
        {"say", {{"type", "string"}, {"description", "到点要说的那句话。一两句，像人说话。"}}},
        {"source_text",
         {{"type", "string"},
          {"description", "用户的原话，用来在提醒列表里显示「你当时是这么说的」。不给就用 say 兜底。"}}}}},
      {"required", Json::array({"fire_at", "say"})}};
}

QDateTime ReminderCreateTool::parseFireAt(const QString &text) {
  // Positions of the separators in "YYYY-MM-DD HH:MM"; every other place
  // holds an ASCII digit.
  static const QString shape = u"0000-00-00 00:00"_s;
  // The length is compared first, and a mismatch keeps the loop from running, so `text[i]` cannot
  // go past the end of a shorter text.
  bool formed = text.size() == shape.size();
  for (qsizetype i = 0; formed && i < shape.size(); ++i)
    formed = shape[i] == u'0' ? isAsciiDigit(text[i]) : text[i] == shape[i];
  if (!formed)
    throw ToolInputException(u"`fire_at` 格式不对：「"_s + text + u"」。要写成 `YYYY-MM-DD HH:MM`，例如 2026-09-26 15:00。"_s);

  const int year = digitsAt(text, 0, 4);
  const int month = digitsAt(text, 5, 2);
  const int day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2);
  const int minute = digitsAt(text, 14, 2);
  // The day has no range check here, because its limit depends on the month and the year; QDate
  // decides that below. Hour 24 is refused.
  if (month < 1 || month > 12 || hour > 23 || minute > 59)
    throw ToolInputException(u"`fire_at` 里的数字越界了：「"_s + text + u"」。"_s);
  // "2026-02-30" passes the shape and range checks but is no real date, so QDate reports it
  // invalid. Year 0000 fails here too, as QDate has no year 0.
  const QDate date(year, month, day);
  if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
    throw ToolInputException(u"`fire_at` 不是真实存在的日期：「"_s + text + u"」。"_s);
  return localWallTime(date, QTime(hour, minute));
}

// Leaves out the year and pads only the clock part: 2026-09-05 09:07 reads "9月5日 09:07".
QString ReminderCreateTool::friendly(const QDateTime &time) {
  const QDateTime local = time.toLocalTime();
  return u"%1月%2日 %3:%4"_s.arg(local.date().month())
      .arg(local.date().day())
      .arg(twoDigits(local.time().hour()), twoDigits(local.time().minute()));
}

// Writes the layout `parseFireAt` reads, with the year padded to four places, so a time copied
// from the list can be passed back as `fire_at`.
QString machineTime(const QDateTime &time) {
  const QDateTime local = time.toLocalTime();
  return u"%1-%2-%3 %4:%5"_s.arg(local.date().year(), 4, 10, QChar(u'0'))
      .arg(twoDigits(local.date().month()), twoDigits(local.date().day()), twoDigits(local.time().hour()),
           twoDigits(local.time().minute()));
}

QCoro::Task<ToolResult> ReminderCreateTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QString fireText = requireString(arguments, "fire_at");
  const QString say = requireString(arguments, "say");
  const std::optional<QString> source = optionalString(arguments, "source_text");

  const QDateTime fireAt = parseFireAt(fireText);
  // Read once, so the two limit checks and the stored reminder all use the same moment.
  const QDateTime now = now_();
  const qint64 ahead = fireAt.toMSecsSinceEpoch() - now.toMSecsSinceEpoch();
  // Zero is refused as well. Since `fire_at` has no seconds, asking for 15:00 at 15:00:20 gives
  // -20000 and counts as past.
  if (ahead <= 0)
    throw ToolInputException(u"`fire_at` 是过去的时间（"_s + fireText + u"）。设不了已经过去的提醒。"_s);
  // Exactly 365 days, 31,536,000,000 ms, still passes; the number needs 64 bits.
  if (ahead > kFurthestMillis)
    throw ToolInputException(u"`fire_at` 太远了（"_s + fireText +
                             u"）。最多只能设一年以内——这个多半是年份写错了，确认一下。"_s);

  const std::shared_ptr<ReminderStore> store = context->reminders();
  if (!store) co_return ToolResult::failure(kNoStore);

  // The limit counts UTF-16 code units: 200 are kept whole, 201 are cut.
  const bool cut = say.size() > kMessageLimit;
  // A cut never leaves half a surrogate pair in the stored message.
  const QString message = cut ? clipAtCodeUnit(say, kMessageLimit) : say;
  // Without a `source_text`, the fallback is the uncut `say`, not the shortened message.
  const Reminder reminder = Reminder::create(fireAt, message, now, source.value_or(say));
  auto saving = store->save(reminder);
  // The log line and the success answer come after this await, so a save that throws reports
  // neither.
  co_await saving;

  context->log(u"设了提醒 "_s + reminder.id + u" → "_s + fireAt.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s));
  QString text = u"设好了："_s + friendly(fireAt) + u"提醒用户。"_s;
  if (cut) text += u"\n（原话太长，截到 200 字了）"_s;
  co_return ToolResult::success(text, Json{{"reminder_id", toStd(reminder.id)}});
}

QString ReminderListTool::name() const { return u"reminder_list"_s; }

QString ReminderListTool::description() const {
  return u"看看给用户设了哪些提醒。用户问「我设了什么提醒」「那个提醒还在吗」，或者你想确认某件事之前有没有设过时，用它。"_s;
}

Json ReminderListTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"include_fired",
                 {{"type", "boolean"}, {"description", "连已经响过的也一起列出来。默认 false，只列还没响的。"}}}}}};
}

QCoro::Task<ToolResult> ReminderListTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const auto flag = arguments.is_object() ? arguments.find("include_fired") : arguments.end();
  // The order matters: the type is tested before `get<bool>()`, which throws on another kind of
  // value. A text "true" therefore counts as false.
  const bool all = arguments.is_object() && flag != arguments.end() && flag->is_boolean() && flag->get<bool>();

  const std::shared_ptr<ReminderStore> store = context->reminders();
  if (!store) co_return ToolResult::failure(kNoStore);
  auto readingPending = store->pending();
  const QList<Reminder> pending = co_await readingPending;
  QList<Reminder> fired;
  if (all) {
    auto readingFired = store->fired();
    fired = co_await readingFired;
  }
  // Fired reminders are not read unless asked for, so without the flag the sentence claims only
  // that nothing is pending.
  if (pending.isEmpty() && fired.isEmpty())
    co_return ToolResult::success(all ? u"一条提醒都没有。"_s : u"现在没有待响的提醒。"_s);

  QStringList lines;
  const auto list = [&lines](const QList<Reminder> &reminders) {
    for (const Reminder &reminder : reminders) lines << u"- "_s + machineTime(reminder.fireAt) + u"｜"_s + reminder.message;
  };
  if (!pending.isEmpty()) {
    lines << u"还没响的："_s;
    list(pending);
  }
  if (!fired.isEmpty()) {
    // The empty line separates the two sections, so it is added only when both are present.
    if (!pending.isEmpty()) lines << QString();
    lines << u"已经响过的："_s;
    list(fired);
  }
  co_return ToolResult::success(trimRight(lines.join(u'\n')));
}

}  // namespace q7
