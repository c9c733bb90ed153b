#pragma once
// The chat page's and composer's decisions, for QML: the view logic of
// core/view behind invokables, and the composer's draft as an object.
//
// `ChatPage` (`src/pages/ChatPage.qml`) is the shell's chat route. Its
// breakpoints (`ChatChrome`, the wide spacing) measure the window
// (`Window.width`), not the page, which is narrower beside the sidebar. `chat`
// (the `ChatProvider`; the shell may set it after load, every read tolerates
// none until then), `settings` (the `SettingsProvider`: work level,
// auto-approve, `hasKey`), `openSettings` (a function switching the shell to
// settings), `routeOnTop` (false while the shell shows a page pushed above its
// tabs: `AppShell.routeDepth`), `choosePath`
// (the picking seam: a function `(kind) => promise of a file URL or null`; the
// page's own `FilePicker` when null, made at the first pick: its folder is
// read on the shared workers, so it needs no thread the process limit could
// refuse). Approval and question dialogs answer by identity: the
// page calls `resolveApproval(id, approved)` and `resolveQuestion(id, answer)`
// with the id of the request its dialog shows, only while that request is still
// pending, and a dialog closes once the pending request is another one. Esc
// (busy) and Ctrl+N are window shortcuts, so they work from any tab and a
// modal dialog anywhere in the window blocks them; what each does is
// `view::pageKeyAction`'s (a dialog open, a page pushed above, a request
// pending, busy): Esc does nothing under a pushed page, Ctrl+N makes the
// conversation and calls `showChat` (the shell pops every pushed page and
// selects the chat tab), so the new conversation is what the user sees. The composer's draft goes out as
// `chat.send(text, attachments, images)`, whose answer (a task or a plain
// value) says whether the chat took it: `ComposerDraft` holds a submitted draft
// (nothing is handed over twice meanwhile) and lets go of it only when taken,
// or when the chat's `refusedMessageSent` says a retry sent the draft it had
// refused; text typed meanwhile stays. Top bar: the `PageBar` of every page (56
// px, title 17, inset 20, hairline, at every width) without a back arrow, its
// title cross-fading (`fadeTitle`) when the conversation changes; its actions
// are `ChatBarButton`s: the conversation list (`ShellDialogs.
// showConversationsDialog`) below 900 px, the workbench toggle from 1240, "新建",
// "清空" (once there are items; asks first). The page reads the side pane's state
// (`paneTab`: "" closed, "files", "tools"…; `paneFile`, `paneTool`, `paneOpen`)
// and asks it through `toggleWorkbench()` and `openTool(trace)`; the side pane
// holds that state (`workbench_logic.h`). Auto mode is switched on only through the design
// kit's `AutoApproveConfirm`. The page's three dialogs ("清空对话？", the queue's
// "排队再加一件", the auto-mode warning) are made the first time they are asked for
// and then kept (`made(slot)`, `shown(slot)`).
//
// Tests: `tests/widgets/chat_page_test.cpp` (a stand-in chat that records
// calls), `tests/pages/chat` (`pages_chat_tests`, the page in a window over the
// real chat state and the scripted model server, wheel and taps included,
// through the fixture `tests/widgets/live_chat_page.h`: thirty exchanges each
// ending on screen, "↓" only away from the end, a failed turn, the approval
// tile, breakpoints beside a sidebar, a switch away and back),
// `tests/widgets/chat_page_live_test.cpp` (the real chat and settings states
// over a booted runtime and the scripted model server: picked files in the
// request and the row, the approval dialog's four ends with 120 s of
// `ManualClock` time, "清空", the top bar, auto mode), and
// `tests/screens/file_dialog_screen_check.cpp` (the page's own file picker
// under Xvfb: a folder entered, a picture picked by the keys, a cancel; ctest
// `ui_screens.FileDialogScreen`).

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include "core/code/background_task.h"
#include "core/view/chat_page.h"

namespace q7::ui {

// A row of the chat state's lists (a map, an object or a gadget value) read
// by property name, and a background task's row as the record.
QVariantMap rowMap(const QVariant &row);
BackgroundTask backgroundTaskOf(const QVariant &row);

class ChatPageLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // "none", "sidebar", "sidebarAndPane".
  Q_INVOKABLE static QString chrome(double width);
  Q_INVOKABLE static bool wideSpacing(double width) { return view::wideSpacing(width); }
  // conversations: a list of objects or maps with "id" and "title".
  Q_INVOKABLE static QString title(const QVariantList &conversations, const QString &conversationId);
  // "stop", "newConversation" (the shell then shows the chat page) or "".
  Q_INVOKABLE static QString keyAction(int key, int modifiers, bool autoRepeat, bool dialogOpen, bool pageAbove,
                                       bool pending, bool busy);
  Q_INVOKABLE static QString stopHint(bool hotkeyRegistered) { return view::stopHint(hotkeyRegistered); }
  Q_INVOKABLE static QString handOverMessage(bool ok, bool hotkey) { return view::handOverMessage(ok, hotkey); }
  Q_INVOKABLE static QString unattendedStartMessage(bool ok, bool hotkey) {
    return view::unattendedStartMessage(ok, hotkey);
  }
  Q_INVOKABLE static QString queueMessage(bool ok, int waiting) { return view::queueMessage(ok, waiting); }
  Q_INVOKABLE static QString approvalTitle(const QString &toolName) { return view::approvalTitle(toolName); }
  // arguments: the call's arguments as JSON text.
  Q_INVOKABLE static QString approvalPreview(const QString &arguments, const QString &path = QString());
  Q_INVOKABLE static QStringList toggleSelection(const QStringList &selected, const QString &label) {
    return view::toggleSelection(selected, label);
  }
  Q_INVOKABLE static QString selectionFooter(int count) { return view::selectionFooter(count); }
  // The answer of a question closed unanswered, as the dialog hands it on.
  Q_INVOKABLE static QVariantMap dismissedAnswer(bool byUser) {
    return {{QStringLiteral("selected"), QStringList()},
            {QStringLiteral("customText"), QVariant()},
            {QStringLiteral("dismissed"), true},
            {QStringLiteral("note"), view::dismissedQuestionNote(byUser)}};
  }
  Q_INVOKABLE static bool enterSends(int key, int modifiers, bool composing);

  // The strips above the composer. Checklist items: {content, status} with
  // status "pending", "in_progress"/"inProgress" or "completed"; answers
  // {done, total, line, current}.
  Q_INVOKABLE static QVariantMap todoProgress(const QVariantList &items);
  // Tasks (maps, objects or gadgets): {id, command, startedAt (ms since the epoch), running, exitCode
  // (null when none), elapsedMs, timedOut}; times against the Clock's now.
  Q_INVOKABLE static QVariantMap backgroundSummary(const QVariantList &tasks);
  // {word, tone}: tone "accent", "danger" or "tertiary".
  Q_INVOKABLE static QVariantMap taskStatus(const QVariant &task);
  Q_INVOKABLE static QString shortCommand(const QString &command, int limit);
  Q_INVOKABLE static QString unattendedStatus(int turns, qint64 tokens, int queued);
};

// The composer's draft. Pictures and attachments cross as maps:
// {base64Data, mimeType} and {name, text, sizeBytes, truncated, meta}.
class ComposerState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool hasText READ hasText NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
  Q_PROPERTY(QVariant image READ image NOTIFY changed)
  Q_PROPERTY(QVariantList attachments READ attachments NOTIFY changed)
  Q_PROPERTY(QString picking READ picking WRITE setPicking NOTIFY changed)
  // A submitted draft waits for the chat to say whether it took it.
  Q_PROPERTY(bool sending READ sending NOTIFY changed)

 public:
  using QObject::QObject;

  QString text() const { return draft_.text; }
  void setText(const QString &text);
  bool hasText() const { return draft_.hasText(); }
  bool canSend() const { return draft_.canSend(); }
  QVariant image() const;
  QVariantList attachments() const;
  // "", "image" or "file".
  QString picking() const { return picking_; }
  void setPicking(const QString &kind);

  Q_INVOKABLE void setImage(const QVariantMap &image);
  Q_INVOKABLE void clearImage();
  Q_INVOKABLE void addAttachment(const QVariantMap &attachment);
  Q_INVOKABLE void removeAttachment(const QString &name);
  Q_INVOKABLE bool showsInterject(bool busy) const { return draft_.showsInterject(busy); }
  // {text, images, attachments} to hand over, or null when nothing to send;
  // the draft stays until settle.
  Q_INVOKABLE QVariant submit();
  // Whether the chat took the submitted draft: only a taken one goes.
  Q_INVOKABLE void settle(bool taken);
  // A retry sent the draft the chat had refused.
  Q_INVOKABLE void refusedSent();
  bool sending() const { return draft_.sending(); }

  const view::ComposerDraft &draft() const { return draft_; }

 Q_SIGNALS:
  void changed();

 private:
  view::ComposerDraft draft_;
  QString picking_;
};

}  // namespace q7::ui
