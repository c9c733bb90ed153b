/*
 * Turns one answer, tool call, attachment or queue run into the flags and short strings the chat
 * draws. `answerLayout` does most of the work: it weighs the streaming state, text, usage and
 * notices of an item, and calls `trimmedShared` and `usageLine` for the strings it carries.
 * `queueLine` words the counts `tallyQueue` gathered; the other functions stand alone. No state is
 * kept between calls, so a changed item needs a new call.
 */
#include "core/view/message_view.h"

#include <algorithm>

#include "core/util/text.h"
#include "core/view/chat_formats.h"

namespace q7::view {

using namespace Qt::StringLiterals;

QString bodySlotName(BodySlot slot) {
  switch (slot) {
    case BodySlot::dots: return u"dots"_s;
    case BodySlot::body: return u"body"_s;
    case BodySlot::empty: break;
  }
  return u"empty"_s;
}

namespace {

// Stops at the first unit that is not white space, so long text is usually settled at once; empty
// text counts as blank.
bool blank(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return isTrimSpace(c.unicode()); });
}

}  // namespace

// The emptiness test must come first: `front()` and `back()` need at least one unit.
QString trimmedShared(const QString &text) {
  if (text.isEmpty() || (!isTrimSpace(text.front().unicode()) && !isTrimSpace(text.back().unicode()))) return text;
  return trim(text);
}

AnswerLayout answerLayout(const AssistantItem &item) {
  AnswerLayout layout;
  if (item.streaming && item.isEmpty())
    layout.body = BodySlot::dots;
  else if (!item.text.isEmpty())
    layout.body = BodySlot::body;
  layout.reasoning = trimmedShared(item.reasoning);
  layout.truncatedNotice = item.wasTruncated();
  layout.hookNotice = item.hookAborted();
  layout.cutNotice = item.wasCut();
  if (layout.cutNotice) layout.cutText = cutNotice(item.cutCause);
  // Looked at without a copy: the text of a long answer is megabytes.
  const bool hasText = !blank(item.text);
  // White space alone earns no footer, but a usage record does, even without text; copying needs
  // real text as well.
  layout.footer = !item.streaming && (hasText || item.usage.has_value());
  layout.copy = layout.footer && hasText;
  if (layout.footer && item.usage) layout.usageLine = usageLine(*item.usage);
  // Without a footer there is neither visible text nor usage, so only the notices and
  // `fromReminder` can still keep a finished empty item on screen.
  layout.hidden = !item.streaming && item.isEmpty() && !layout.footer && !layout.truncatedNotice &&
                  !layout.hookNotice && !layout.cutNotice && !item.fromReminder;
  return layout;
}

QString usageLine(const UsageChunk &usage) {
  QStringList parts{u"输入 "_s + shortCount(usage.promptTokens), u"输出 "_s + shortCount(usage.completionTokens)};
  if (usage.cachedTokens > 0) parts.append(u"缓存 "_s + shortCount(usage.cachedTokens));
  return parts.join(u" · "_s);
}

int gapAbove(qsizetype row, bool userItem) {
  if (row <= 0) return 0;
  return userItem ? 24 : 16;
}

// The order of the keys is the priority. A value that is no string, or is blank, passes the turn
// on: a `command` of two blanks with a `path` of "a.txt" gives "a.txt".
std::optional<QString> toolPreview(const Json &arguments) {
  if (!arguments.is_object()) return std::nullopt;
  for (const char *key : {"command", "path", "source", "query", "url", "id"}) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) continue;
    QString cleaned = squish(fromStd(found->get<std::string>()));
    if (!cleaned.isEmpty()) return cleaned;
  }
  return std::nullopt;
}

// `finished` wins over `awaitingApproval` when both are set.
QString toolLine(const QString &label, bool finished, bool awaitingApproval) {
  if (finished) return label;
  return (awaitingApproval ? u"等你确认"_s : u"正在"_s) + label;
}

QString attachmentMeta(qint64 sizeBytes, bool truncated) {
  QStringList parts;
  if (sizeBytes > 0) parts.append(prettyBytes(sizeBytes));
  if (truncated) parts.append(u"只看了一部分"_s);
  return parts.join(u" · "_s);
}

QStringList doubtLines(const std::optional<QString> &doubtful) {
  QStringList lines;
  const QString text = trim(doubtful.value_or(QString()));
  for (const QString &raw : text.split(u'\n')) {
    QString line = trim(raw);
    // Stacked marks go one at a time, with the white space between them: "- • late" becomes
    // "late", and a line of marks alone is dropped.
    while (!line.isEmpty() && (line.front() == u'-' || line.front() == u'*' || line.front() == u'•' ||
                               line.front() == u'·'))
      line = trim(QStringView(line).mid(1));
    if (!line.isEmpty()) lines.append(line);
  }
  return lines;
}

QueueTally tallyQueue(const QList<QueueOutcome> &outcomes) {
  QueueTally tally;
  tally.items = static_cast<int>(outcomes.size());
  for (const QueueOutcome &outcome : outcomes) {
    if (outcome.conclusion == UnattendedConclusion::done) ++tally.done;
    if (outcome.conclusion == UnattendedConclusion::failed) ++tally.failed;
  }
  return tally;
}

QString queueLine(const QueueTally &tally) {
  QString line = QString::number(tally.items) + u" 件 · 完成 "_s + QString::number(tally.done);
  if (tally.failed >= 1) line += u" · 没成 "_s + QString::number(tally.failed);
  return line;
}

}  // namespace q7::view
