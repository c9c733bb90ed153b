/*
 * Builds the report of an unattended run and renders it as text. `assembleUnattendedReport` turns
 * the rounds into lines through `doingLines`, picks the conclusion from the stop or from the
 * model's closing words, and takes the figures from the run's state. `render` then lays those
 * fields out and changes none of them, so what a report claims is settled before it is shown.
 */
#include "core/agent/unattended_report.h"

#include <QStringList>

#include <algorithm>

#include "core/agent/short_form.h"
#include "core/agent/unattended_state.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

constexpr qsizetype kDetailLimit = 70;
constexpr qsizetype kResultLimit = 60;

bool isDoubtBullet(QChar c) { return c == u'-' || c == u'*' || c == u'•' || c == u'·'; }

// Strips nested bullets one at a time: "- * check" becomes "check", and a line of nothing but
// dashes becomes empty, which `render` drops.
QString withoutBullets(const QString &line) {
  QString text = trim(line);
  while (!text.isEmpty() && isDoubtBullet(text.front())) text = trim(QStringView(text).mid(1));
  return text;
}

}  // namespace

QString conclusionLabel(UnattendedConclusion conclusion) {
  switch (conclusion) {
    case UnattendedConclusion::done:
      return u"完成"_s;
    case UnattendedConclusion::partial:
      return u"部分完成"_s;
    case UnattendedConclusion::failed:
      return u"失败"_s;
  }
  // Reached only by a value outside the enum; it reads as partial, as in `conclusionName`.
  return u"部分完成"_s;
}

QString conclusionName(UnattendedConclusion conclusion) {
  switch (conclusion) {
    case UnattendedConclusion::done:
      return u"done"_s;
    case UnattendedConclusion::partial:
      return u"partial"_s;
    case UnattendedConclusion::failed:
      return u"failed"_s;
  }
  return u"partial"_s;
}

// Reads the model's free wording, and whatever is blank or not recognised becomes partial, so
// success is never assumed.
UnattendedConclusion conclusionFromText(const std::optional<QString> &text) {
  const QString t = trim(text.value_or(QString())).toLower();
  if (t.isEmpty()) return UnattendedConclusion::partial;
  // Partial wins over failed and done: "未完成" contains "完成", "部分完成" too.
  for (const QString &part : {u"部分完成"_s, u"未完成"_s, u"有些没"_s, u"没干完"_s}) {
    if (t.contains(part)) return UnattendedConclusion::partial;
  }
  if (t.startsWith(u"partial"_s)) return UnattendedConclusion::partial;
  if (t.contains(u"失败"_s) || t.startsWith(u"fail"_s)) return UnattendedConclusion::failed;
  // Matched at the start only: "not done" and "任务完成" both fall through to partial, while "done,
  // all green" counts as done.
  for (const QString &head : {u"完成"_s, u"已完成"_s, u"done"_s, u"ok"_s}) {
    if (t.startsWith(head)) return UnattendedConclusion::done;
  }
  return UnattendedConclusion::partial;
}

QList<UnattendedDoing> doingLines(const QList<UnattendedRoundRecord> &records, const ToolLabelFunction &labelFor) {
  QList<UnattendedDoing> doings;
  for (const UnattendedRoundRecord &round : records) {
    for (const UnattendedToolRecord &tool : round.tools) {
      const QString label = labelFor ? labelFor(tool.name) : tool.name;
      QString text = u"第 "_s + QString::number(round.turn) + u" 轮 · "_s + label + u'：' +
                     shortForm(tool.detail, kDetailLimit);
      const QString result = shortForm(tool.result, kResultLimit);
      // A call can succeed as a call while the command it ran failed. With `ok` true and exit code
      // 1 the line gains "退出码 1" and the entry counts as not ok; a missing exit code is no
      // failure.
      const bool exitedBadly = tool.exitCode.has_value() && *tool.exitCode != 0;
      if (tool.ok && exitedBadly) {
        text += u"（退出码 "_s + QString::number(*tool.exitCode);
        if (!result.isEmpty()) text += u'：' + result;
        // Only failures carry their result, cut to `kResultLimit`; a call that went well shows
        // just its label and main argument.
        text += u'）';
      } else if (!tool.ok && !result.isEmpty()) {
        text += u'（' + result + u'）';
      }
      doings.append({text, tool.ok && !exitedBadly});
    }
  }
  return doings;
}

// Zero parts are dropped and seconds vanish once there are hours: 3725 s reads "1 小时 2 分", 120 s
// "2 分", 125 s "2 分 5 秒". Negative spans read as zero.
QString reportDurationText(milliseconds duration) {
  const qint64 total = std::max<qint64>(0, duration.count() / 1000);
  const qint64 hours = total / 3600;
  const qint64 minutes = total / 60 % 60;
  const qint64 seconds = total % 60;
  if (hours > 0) return minutes == 0 ? u"%1 小时"_s.arg(hours) : u"%1 小时 %2 分"_s.arg(hours).arg(minutes);
  if (minutes < 1) return u"%1 秒"_s.arg(seconds);
  return seconds == 0 ? u"%1 分"_s.arg(minutes) : u"%1 分 %2 秒"_s.arg(minutes).arg(seconds);
}

// Thousands are cut, not rounded, so 999999 reads "999k"; millions keep one decimal unless they
// are whole: 1500000 gives "1.5M", 2000000 gives "2M".
QString reportTokenText(qint64 tokens) {
  if (tokens < 10000) return QString::number(tokens);
  if (tokens < 1000000) return QString::number(tokens / 1000) + u'k';
  if (tokens % 1000000 == 0) return QString::number(tokens / 1000000) + u'M';
  return QString::number(double(tokens) / 1e6, 'f', 1) + u'M';
}

// Unlike `reportDurationText` it has no hours and keeps zero seconds: 3720 s reads "62 分 0 秒".
QString briefDurationText(milliseconds duration) {
  const qint64 total = std::max<qint64>(0, duration.count() / 1000);
  const qint64 minutes = total / 60;
  if (minutes < 1) return u"%1 秒"_s.arg(total);
  return u"%1 分 %2 秒"_s.arg(minutes).arg(total % 60);
}

QString unattendedUnverifiedCaution() {
  return u"它没有自己写不确定的地方。上面列的只是它**做过**的操作，不代表结果被验证过——尤其是屏幕上的操作，它看不见结果，只能靠截图猜。"_s;
}

QString UnattendedReport::statsLine() const {
  const qint64 tokens = promptTokens + completionTokens;
  QString line = u"用时 "_s + reportDurationText(elapsed) + u" · "_s + QString::number(turns) + u" 轮 · "_s +
                 reportTokenText(tokens) + u" token"_s;
  // The price applies to prompt and completion tokens alike: 1200000 tokens at 5 per million add
  // "约 ¥6.00". Without a price above zero the cost is left out.
  if (pricePerMillion && *pricePerMillion > 0)
    line += u"（约 ¥"_s + QString::number(double(tokens) / 1e6 * *pricePerMillion, 'f', 2) + u'）';
  return line;
}

QString UnattendedReport::render() const {
  QStringList lines{u"【"_s + conclusionLabel() + u"】"_s, QString(), u"做了什么："_s};
  for (const UnattendedDoing &doing : doings) lines.append((doing.ok ? u"✓ "_s : u"✗ "_s) + doing.text);
  if (doings.isEmpty()) lines.append(u"（这一轮什么都没做）"_s);
  lines.append(QString());

  QStringList doubts;
  // The doubts arrive as one text and are split by line, so bullets the model wrote give way to
  // the report's own and blank lines do not count.
  for (const QString &line : trim(doubtful.value_or(QString())).split(u'\n')) {
    const QString doubt = withoutBullets(line);
    if (!doubt.isEmpty()) doubts.append(doubt);
  }
  if (doubts.isEmpty()) {
    lines.append(u"没有它自己觉得不确定的地方。"_s);
  } else {
    lines.append(u"不确定的地方："_s);
    for (const QString &doubt : doubts) lines.append(u"- "_s + doubt);
  }

  lines.append(QString());
  if (stop) lines.append(u"为什么停："_s + stop->detail);
  lines.append(statsLine());
  if (note && !trim(*note).isEmpty()) lines.append(u"注："_s + trim(*note));
  return lines.join(u'\n');
}

UnattendedReport assembleUnattendedReport(const UnattendedReportInputs &inputs, const UnattendedState &state) {
  UnattendedReport report;
  report.goal = inputs.goal;
  report.doings = doingLines(inputs.rounds, inputs.labelFor);

  QStringList remarks;
  const UnattendedPauses &pauses = inputs.pauses;
  // Pauses go into the note because the figures do not show them; with both kinds present the two
  // remarks are joined by "；".
  if (pauses.lockCount > 0)
    remarks.append(u"期间因为锁屏暂停了 "_s + QString::number(pauses.lockCount) + u" 次，共 "_s +
                   briefDurationText(pauses.lockTotal));
  if (pauses.busyCount > 0)
    remarks.append(u"期间因为你在用这台电脑暂停了 "_s + QString::number(pauses.busyCount) + u" 次，共 "_s +
                   briefDurationText(pauses.busyTotal));
  if (!remarks.isEmpty()) report.note = remarks.join(u"；"_s);

  // A stop outranks the closing words: even if the model wrote "done", a stopped run is partial
  // with one successful call and failed with none.
  if (inputs.stop) {
    const bool anySuccess =
        std::any_of(report.doings.begin(), report.doings.end(), [](const UnattendedDoing &d) { return d.ok; });
    report.conclusion = anySuccess ? UnattendedConclusion::partial : UnattendedConclusion::failed;
  } else {
    report.conclusion = conclusionFromText(inputs.closing ? inputs.closing->conclusion : std::nullopt);
  }

  // Doubts that are present but blank are kept, and `render` then says there were none. The
  // caution is for a run with rounds whose closing gave no doubts at all; with no rounds there is
  // nothing to caution about.
  if (inputs.closing && inputs.closing->doubts) {
    report.doubtful = inputs.closing->doubts;
  } else if (!inputs.rounds.isEmpty()) {
    report.doubtful = unattendedUnverifiedCaution();
  }

  report.stop = inputs.stop;
  report.turns = state.turns();
  report.promptTokens = state.promptTokens();
  report.completionTokens = state.completionTokens();
  report.elapsed = std::chrono::duration_cast<milliseconds>(state.elapsed(inputs.now));
  report.pricePerMillion = inputs.pricePerMillion;
  return report;
}

}  // namespace q7
