#pragma once
// What the message views of the chat show for an item: decided here, drawn
// by the QML views.
//
// Invariants: pure (no QObject, no clock of its own): the screens' decisions as
// functions of their inputs, tested as tables without a window.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/agent/chat_item.h"
#include "core/llm/usage_chunk.h"
#include "core/util/json.h"

namespace q7::view {

// The three states of an answer's body slot; each is its own identity, so a
// change cross-fades.
enum class BodySlot { dots, body, empty };
QString bodySlotName(BodySlot slot);

struct AnswerLayout {
  BodySlot body = BodySlot::empty;
  QString reasoning;  // trimmed; empty hides the reasoning block
  bool truncatedNotice = false;
  bool hookNotice = false;
  // Stored while it was being written and never finished: only its start.
  bool cutNotice = false;
  QString cutText;  // the notice, naming what cut it
  bool footer = false;
  bool copy = false;
  QString usageLine;  // empty without a usage record
  // A finished answer with nothing to show (a turn that failed before its
  // first word): no empty card, the error banner says what happened.
  bool hidden = false;
};

AnswerLayout answerLayout(const AssistantItem &item);

// The text without white space at its ends; the same text, not a copy,
// when it has none there (the usual case while a long text streams).
QString trimmedShared(const QString &text);

// "输入 1.2k · 输出 300", with "缓存 …" only when something was cached.
QString usageLine(const UsageChunk &usage);

// Space above a row of the message list.
int gapAbove(qsizetype row, bool userItem);

// The first of command, path, source, query, url and id that is a text with
// something left once its white space is squeezed.
std::optional<QString> toolPreview(const Json &arguments);

// A tool tile's words: "正在" + label while the call runs, "等你确认" + label
// while it waits for the user's approval, the label once it has finished.
QString toolLine(const QString &label, bool finished, bool awaitingApproval);

// "1.5 KB · 只看了一部分"; empty when there is nothing to say.
QString attachmentMeta(qint64 sizeBytes, bool truncated);

// The report's doubts, one per line without their list marks.
QStringList doubtLines(const std::optional<QString> &doubtful);

struct QueueTally {
  int items = 0;
  int done = 0;
  int failed = 0;  // partial runs count among the items only
};
QueueTally tallyQueue(const QList<QueueOutcome> &outcomes);
// "3 件 · 完成 1 · 没成 1"; the failed part only when something failed.
QString queueLine(const QueueTally &tally);

}  // namespace q7::view
