#pragma once
// What the chat page decides: its layout by window width, its title, the
// keys it takes, the texts of its transient messages and of the approval
// and question dialogs, and the composer's draft.
//
// Decisions live in `core/view`: `chat_formats.h` (one function per count,
// duration and size format: `shortCount`, `formatDuration`, `prettyBytes`,
// `prettySize`), `message_view.h` (what an answer shows: `answerLayout` with
// its body slot "dots"/"body"/"empty", notices, footer and usage line; `hidden`
// for a finished answer with nothing to show, such as a turn refused before its
// first word: its row takes no room and the banner speaks; row gaps; the tool
// preview; `toolLine`, the tile's words "正在…"/"等你确认…"/label; attachment meta
// lines; report doubt lines; queue tallies), `chat_follow.h` (`ScrollSpan`:
// where a Flickable stands, counted from its `originY` and margins, and "at the
// end" within 40 px; `ScrollFollow`: following or browsing, where only the
// user's own scrolling leaves the end) and `chat_page.h` (layout by window
// width, title, the page's keys, transient texts, approval title and preview,
// multiple-choice selection, when Enter sends, and `ComposerDraft`). The tool
// labels are `q7::labelFor` (`core/tools/tool_labels.h`).

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/models/attachment.h"
#include "core/models/image_part.h"
#include "core/util/json.h"

namespace q7::view {

// Window-width layout; the comparisons are "at least".
enum class ChatChrome { none, sidebar, sidebarAndPane };
ChatChrome chatChromeFor(double width);
// From 720 the page uses its wide margins.
bool wideSpacing(double width);

// The bar's title: the conversation's trimmed title, "未命名对话" for blanks,
// "新对话" when the open conversation is not in the list.
QString conversationTitle(const std::optional<QString> &storedTitle);

// The page's window-wide keys, taken whichever tab shows. A dialog or sheet
// over the page, or a request waiting for the user, takes both. A page
// pushed over the tabs (a settings page, the skill store) keeps Esc, but
// Ctrl+N still makes a conversation, and newConversation always means the
// shell shows the chat page with it: the pushed pages go, the chat tab
// comes to the front.
enum class PageKey { none, stop, newConversation };
struct KeyPress {
  int key = 0;
  bool control = false;
  bool autoRepeat = false;
};
struct PageKeyState {
  bool dialogOpen = false;  // a dialog or sheet over the page
  bool pageAbove = false;   // a page pushed over the shell's tabs
  bool pending = false;     // an approval or a question waits for the user
  bool busy = false;
};
PageKey pageKeyAction(const KeyPress &press, const PageKeyState &state);

QString stopHint(bool hotkeyRegistered);
QString handOverMessage(bool ok, bool hotkeyRegistered);
QString unattendedStartMessage(bool ok, bool hotkeyRegistered);
QString queueMessage(bool ok, int waiting);

// The approval dialog: "要我跑命令吗？" and the text shown in full.
QString approvalTitle(const QString &toolName);
// A file the call names is shown as resolvedPath, the form its tool acts on.
QString approvalPreview(const Json &arguments, const std::optional<QString> &resolvedPath = std::nullopt);

// Multiple choice: a label taps in and out, in the order of selection.
QStringList toggleSelection(QStringList selected, const QString &label);
QString selectionFooter(int count);
// What the model is told of a question closed unanswered: by the user, or
// with the window or the page.
QString dismissedQuestionNote(bool byUser);

// Enter sends when no modifier is held and no input method is composing
// (the Enter that commits pinyin must not send).
bool enterSends(int key, bool control, bool shift, bool alt, bool meta, bool composing);

// The composer's draft: text, at most one picture, attachments with unique
// names in the order picked. A submitted draft stays until the chat says it
// took it: a refused send leaves the user everything they typed.
class ComposerDraft {
 public:
  struct Outgoing {
    QString text;
    QList<ImagePart> images;
    QList<Attachment> attachments;
  };

  QString text;
  std::optional<ImagePart> image;
  QList<Attachment> attachments;

  bool hasText() const;
  // False while a submitted draft waits for the chat's answer, so one
  // message is never handed over twice.
  bool canSend() const;
  bool sending() const { return sending_.has_value(); }
  bool showsInterject(bool busy) const { return busy && hasText(); }
  // A second picture replaces the first.
  void setImage(ImagePart picture) { image = std::move(picture); }
  // A file of the same name replaces the pending one and moves to the end.
  void addAttachment(Attachment attachment);
  void removeAttachment(const QString &name);
  // Gives what to send and waits for the chat's answer; nothing when there
  // is nothing or an answer is still awaited.
  std::optional<Outgoing> submit();
  // The chat's answer. Taken: the draft lets go of what went out, as far
  // as it is unchanged since (text typed meanwhile stays). Refused: the
  // draft stays, remembered as the refused one.
  void settle(bool taken);
  // The chat sent the refused draft after all (a retry): it goes if it is
  // still as it was refused.
  void refusedSent();

 private:
  struct Sent {
    QString text;
    std::optional<ImagePart> image;
    QList<Attachment> attachments;
  };
  void letGo(const Sent &sent);

  std::optional<Sent> sending_;
  std::optional<Sent> refused_;
};

}  // namespace q7::view
