#pragma once
// The chat items as a list QML shows: one row per item with its kind. The
// assistant item of a streaming answer changes in place; its row is
// refreshed through dataChanged, never by resetting the list.
//
// `ChatItemsModel` hands the views their decided facts as roles (`gap`,
// `layout`, `images`, `files`, `report`, `queue`, traces with `label`, `line`,
// `awaitingApproval`, `preview`, `duration`, `hookNotes`), so QML only lays
// out. An answer's calls reach the view as a list model of their own
// (`traceRows`, `ToolTraceRows`): the answer's row changes without them, a call
// that finishes changes its own row alone (a flag per row is compared, nothing
// is built for the others), and calls not shown yet go in 32 rows a frame, so
// an answer of thousands of calls never stalls one frame. The chat state tells
// it at every notification which call the pending approval is about
// (`setAwaitingCall`, the call the request names), and that tile says
// "等你确认跑命令" instead of "正在跑命令".
//
// The report card shows each doubt line through `MarkdownText` ("· " and the
// line, so it stays one paragraph): the model writes its doubts in the Markdown
// of its answers, and the runner's own caution carries bold.

#include <QAbstractListModel>
#include <QList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <unordered_map>

#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"
#include "core/agent/conversation_files.h"
#include "providers/answer_text.h"
#include "providers/tool_trace_rows.h"

namespace q7 {

class ChatItemsModel : public QAbstractListModel, public ChatRows {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("由程序创建，只能读")

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // "user", "assistant", "report", "queue"
    ItemIdRole,
    TextRole,
    ReasoningRole,    // trimmed; the views read ReasoningTextRole instead
    StreamingRole,
    StopReasonRole,  // "" when none
    OriginRole,      // user items: "chat", "reminder", "autoContinue"
    ImageCountRole,
    AttachmentsRole,  // list of {name, sizeBytes, truncated, text, meta, file}
    TracesRole,       // list of {callId, name, arguments, finished, ok, content, elapsedMs,
                      //          label, line, awaitingApproval, preview, duration, hookNotes}
    TraceRowsRole,    // answers: the same as a list model of its own (ToolTraceRows),
                      // whose rows change alone; what the views show
    AnswerTextRole,   // answers: the text as an AnswerText, which tells each change
                      // of it; a streamed text is told through it alone, not
                      // through TextRole, so no view holds the text it grows
    ReasoningTextRole,  // answers: the reasoning the same way, untrimmed
    CreatedAtRole,
    // What the message views draw, decided by the view logic:
    GapRole,          // space above the row
    FromReminderRole,
    LayoutRole,   // answers: {body, truncatedNotice, hookNotice, footer, copy, usageLine, hidden}
    ImagesRole,   // user items: list of {base64Data, mimeType}
    FilesRole,    // answers: the files it wrote, as conversationFile maps
    ReportRole,   // report items: the card's texts
    QueueRole,    // queue items: {line, outcomes: [{goal, conclusion, word, mark}]}
  };

  explicit ChatItemsModel(QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : items_.size(); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatItem> &items() const override { return items_; }
  void append(ChatItem item) override;
  // Rows above all others (older messages read later).
  void prepend(QList<ChatItem> items) override;

 Q_SIGNALS:
  // After a prepend, once every view has taken the inserted rows: a view
  // can lay them out now and keep what it showed in place.
  void prepended(int count);

 public:
  void replaceAll(QList<ChatItem> items) override;
  // Drops the row at index and every row after it.
  void truncate(qsizetype from) override;
  // A conversation file as the views pass it around: {path, name, kind,
  // inlineText, sizeBytes, subtitle}; kind is "markdown", "text", "image",
  // "document" or "binary".
  static QVariantMap fileMap(const ConversationFile &file);

  // The row of this assistant item changed in place: the parts named
  // through dataChanged on the row with their roles alone, its calls
  // through its own rows.
  void refresh(const AssistantItem *item, unsigned parts = answerAll) override;
  // Kept until `publishNoted`, which the chat state calls at its paced
  // notifications: a streamed answer tells its views at most once a pace.
  void note(const AssistantItem *item, unsigned parts) override;
  void publishNoted();
  // The call whose approval the user is asked for, or none; its tile says
  // so instead of claiming to run.
  void setAwaitingCall(const std::optional<QString> &callId);
  // The call rows of an answer, made when a view first asks.
  ToolTraceRows *traceRows(const std::shared_ptr<AssistantItem> &answer) const;
  // The text of an answer as its views read it, made when one first asks.
  AnswerText *textSource(const std::shared_ptr<AssistantItem> &answer) const;
  // Its reasoning the same way.
  AnswerText *reasoningSource(const std::shared_ptr<AssistantItem> &answer) const;

 private:
  // Drops the call rows of answers no longer listed.
  void forgetGone();
  // One more batch of the calls not shown yet, for every answer.
  void publishMore();

  QList<ChatItem> items_;
  // Parts noted and not yet told, by answer.
  std::unordered_map<const AssistantItem *, unsigned> noted_;
  std::optional<QString> awaitingCall_;
  mutable std::unordered_map<const AssistantItem *, ToolTraceRows *> traceRows_;
  mutable std::unordered_map<const AssistantItem *, AnswerText *> answerTexts_;
  mutable std::unordered_map<const AssistantItem *, AnswerText *> reasoningTexts_;
  // Paces the batches of calls still to show: one per frame.
  QTimer *pacer_;
};

}  // namespace q7
