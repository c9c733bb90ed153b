/*
 * Answers the chat page's questions from plain values: layout, title, keys, message texts, the
 * approval preview and when Enter sends. Only ComposerDraft holds state. Its submit keeps a copy
 * of what went out, settle then lets go of that copy or keeps it as refused, and refusedSent lets
 * go of a refused one later.
 */
#include "core/view/chat_page.h"

#include <Qt>

#include <utility>

#include "core/tools/tool_labels.h"
#include "core/util/text.h"

namespace q7::view {

using namespace Qt::StringLiterals;

ChatChrome chatChromeFor(double width) {
  if (width >= 1240) return ChatChrome::sidebarAndPane;
  if (width >= 900) return ChatChrome::sidebar;
  return ChatChrome::none;
}

bool wideSpacing(double width) { return width >= 720; }

QString conversationTitle(const std::optional<QString> &storedTitle) {
  if (!storedTitle) return u"新对话"_s;
  const QString title = trim(*storedTitle);
  return title.isEmpty() ? u"未命名对话"_s : title;
}

PageKey pageKeyAction(const KeyPress &press, const PageKeyState &state) {
  // Auto-repeat is dropped here too, so holding Ctrl+N makes one conversation rather than a row of
  // them.
  if (press.autoRepeat || state.dialogOpen || state.pending) return PageKey::none;
  if (press.key == Qt::Key_Escape) return state.busy && !state.pageAbove ? PageKey::stop : PageKey::none;
  if (press.key == Qt::Key_N && press.control) return PageKey::newConversation;
  return PageKey::none;
}

QString stopHint(bool hotkeyRegistered) {
  return hotkeyRegistered ? u"Ctrl+Alt+Esc 随时叫停。"_s
                          : u"要叫停点输入条上的「停」——这台机器上 Ctrl+Alt+Esc 没抢到（可能被别的程序占了）。"_s;
}

QString handOverMessage(bool ok, bool hotkeyRegistered) {
  if (!ok) return u"没接过来：没有可接手的目标（先在输入框里写一句要它干什么），或者模型没配好。"_s;
  return u"接过来了：这轮由无人值守接着跑，需要确认的操作一律直接执行。"_s + u"你一碰鼠标键盘它就让开，停手了接着干。"_s +
         stopHint(hotkeyRegistered);
}

QString unattendedStartMessage(bool ok, bool hotkeyRegistered) {
  if (!ok) return u"没开起来：先在设置里确认模型和 API Key。这句目标还留在输入框里。"_s;
  return u"开跑了：需要确认的操作一律直接执行。"_s + u"你一碰鼠标键盘它就让开，停手了接着干。"_s + stopHint(hotkeyRegistered);
}

QString queueMessage(bool ok, int waiting) {
  if (!ok) return u"没排上：目标不能是空的。"_s;
  return u"排上了（第 "_s + QString::number(waiting) + u" 件在等）。这件跑完自动接着开。"_s;
}

QString approvalTitle(const QString &toolName) { return u"要我"_s + labelFor(toolName) + u"吗？"_s; }

QString approvalPreview(const Json &arguments, const std::optional<QString> &resolvedPath) {
  if (arguments.is_object()) {
    // The order is the priority: a call with both command and path shows the command. A missing,
    // non-string or blank value falls through to the next key, and in the end to the whole JSON.
    for (const char *key : {"command", "source", "path", "url"}) {
      const auto found = arguments.find(key);
      if (found == arguments.end() || !found->is_string()) continue;
      // Compared as string_view because two char pointers would compare addresses. This stands
      // before the blank test, so a resolved path shows even where the argument is blank.
      if (resolvedPath && std::string_view(key) == "path") return *resolvedPath;
      const QString value = fromStd(found->get<std::string>());
      if (!trim(value).isEmpty()) return value;
    }
  }
  // Invalid UTF-8 is replaced rather than thrown, so the encoding holds.
  return jsonText(arguments, 2);
}

QStringList toggleSelection(QStringList selected, const QString &label) {
  // removeOne tells whether the label was there. Tapping A twice in A, B gives first B, then B, A.
  if (!selected.removeOne(label)) selected.append(label);
  return selected;
}

QString selectionFooter(int count) {
  if (count <= 0) return u"选好了再点右边"_s;
  return u"选了 "_s + QString::number(count) + u" 个"_s;
}

QString dismissedQuestionNote(bool byUser) { return byUser ? u"用户自己关掉了"_s : u"界面关掉了"_s; }

bool enterSends(int key, bool control, bool shift, bool alt, bool meta, bool composing) {
  // Qt names the main key Key_Return and the keypad's Key_Enter.
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  return !control && !shift && !alt && !meta && !composing;
}

bool ComposerDraft::hasText() const { return !trim(text).isEmpty(); }

bool ComposerDraft::canSend() const {
  return !sending_ && (hasText() || image.has_value() || !attachments.isEmpty());
}

void ComposerDraft::addAttachment(Attachment attachment) {
  removeAttachment(attachment.name);
  attachments.append(std::move(attachment));
}

void ComposerDraft::removeAttachment(const QString &name) {
  attachments.removeIf([&](const Attachment &pending) { return pending.name == name; });
}

std::optional<ComposerDraft::Outgoing> ComposerDraft::submit() {
  if (!canSend()) return std::nullopt;
  Outgoing outgoing{trim(text), {}, attachments};
  if (image) outgoing.images.append(*image);
  // The copy holds the text untrimmed, unlike what goes out, because letGo compares it with the
  // field as typed; a trimmed copy would not match text with blanks at its ends.
  sending_ = Sent{text, image, attachments};
  return outgoing;
}

void ComposerDraft::settle(bool taken) {
  // Emptying sending_ first lets the draft be sent again whichever way the answer goes. An answer
  // that nothing waits for is ignored.
  std::optional<Sent> sent = std::exchange(sending_, std::nullopt);
  if (!sent) return;
  if (!taken) {
    refused_ = std::move(sent);
    return;
  }
  // A later success also forgets an earlier refusal, so a refusedSent after it finds nothing to
  // clear.
  refused_.reset();
  letGo(*sent);
}

void ComposerDraft::refusedSent() {
  if (std::optional<Sent> sent = std::exchange(refused_, std::nullopt)) letGo(*sent);
}

void ComposerDraft::letGo(const Sent &sent) {
  // Text, picture and attachments are judged separately: a text edited meanwhile stays while the
  // unchanged picture goes.
  if (text == sent.text) text.clear();
  if (image == sent.image) image.reset();
  attachments.removeIf([&](const Attachment &pending) { return sent.attachments.contains(pending); });
}

}  // namespace q7::view
