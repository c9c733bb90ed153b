/*
 * Serves the chat's items to QML as rows, computing what a delegate shows from the item when
 * data() is asked. An answer changes in place behind its shared pointer, so the model learns of it
 * through refresh(), or through note() and a later publishNoted() that merges several changes. An
 * answer's texts and its calls are handed out as child objects, made at the first request, keyed
 * by the answer's address and dropped by forgetGone() once its row is gone. Calls come out in
 * batches, with a timer running while some are still unshown.
 */
#include "providers/chat_items_model.h"

#include <algorithm>

#include "core/tools/tool_labels.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/view/chat_formats.h"
#include "core/view/message_view.h"
#include "providers/chat_values.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The nested `file` has an empty path and carries the text itself, so whatever opens an attachment
// has to read `inlineText` instead of a file on disk.
QVariantList attachmentList(const QList<Attachment> &attachments) {
  QVariantList list;
  for (const Attachment &attachment : attachments) {
    const ConversationFile file{.path = {},
                                .name = attachment.name,
                                .kind = ConversationFile::kindOf(attachment.name),
                                .inlineText = attachment.text,
                                .sizeBytes = attachment.sizeBytes};
    list.append(QVariantMap{{u"name"_s, attachment.name},
                            {u"sizeBytes"_s, attachment.sizeBytes},
                            {u"truncated"_s, attachment.truncated},
                            {u"text"_s, attachment.text},
                            {u"meta"_s, view::attachmentMeta(attachment.sizeBytes, attachment.truncated)},
                            {u"file"_s, ChatItemsModel::fileMap(file)}});
  }
  return list;
}

QVariantList imageList(const QList<ImagePart> &images) {
  QVariantList list;
  for (const ImagePart &image : images)
    list.append(imageValue(image));
  return list;
}

QVariantList traceList(const std::vector<ToolTrace> &traces, const std::optional<QString> &awaitingCall) {
  QVariantList list;
  for (const ToolTrace &trace : traces) list.append(ToolTraceRows::traceValue(trace, awaitingCall));
  return list;
}

// The decisions are made in view::answerLayout; here they only get their names for QML. A field
// added to the layout reaches the page only once it has a key here.
QVariantMap layoutMap(const AssistantItem &answer) {
  const view::AnswerLayout layout = view::answerLayout(answer);
  return {{u"body"_s, view::bodySlotName(layout.body)},
          {u"truncatedNotice"_s, layout.truncatedNotice},
          {u"hookNotice"_s, layout.hookNotice},
          {u"cutNotice"_s, layout.cutNotice},
          {u"cutText"_s, layout.cutText},
          {u"footer"_s, layout.footer},
          {u"copy"_s, layout.copy},
          {u"usageLine"_s, layout.usageLine},
          {u"hidden"_s, layout.hidden}};
}

// Passes the one answer as a conversation of a single item, so its files are found by the same
// rule as those of a longer conversation.
QVariantList writtenFiles(const std::shared_ptr<AssistantItem> &answer) {
  QVariantList list;
  for (const ConversationFile &file : conversationFiles({ChatItem(answer)})) list.append(ChatItemsModel::fileMap(file));
  return list;
}

// A missing stop gives `hasStop` false and an empty detail. A missing note and one of blanks alone
// both become an empty text, so the page has one case to test.
QVariantMap reportMap(const UnattendedReport &report) {
  QVariantList doings;
  for (const UnattendedDoing &doing : report.doings)
    doings.append(QVariantMap{{u"text"_s, doing.text}, {u"ok"_s, doing.ok}});
  return {{u"conclusion"_s, conclusionName(report.conclusion)},
          {u"word"_s, report.conclusionLabel()},
          {u"statsLine"_s, report.statsLine()},
          {u"doings"_s, doings},
          {u"doubtLines"_s, view::doubtLines(report.doubtful)},
          {u"hasStop"_s, report.stop.has_value()},
          {u"stopDetail"_s, report.stop ? report.stop->detail : QString()},
          {u"note"_s, trim(report.note.value_or(QString()))},
          {u"text"_s, report.render()}};
}

// Failure leaves the switch and shares the last return, which also covers a value outside the
// enumeration. Without a default branch the compiler can warn when a new conclusion has no mark.
QString conclusionMark(UnattendedConclusion conclusion) {
  switch (conclusion) {
    case UnattendedConclusion::done: return u"✓"_s;
    case UnattendedConclusion::partial: return u"!"_s;
    case UnattendedConclusion::failed: break;
  }
  return u"✗"_s;
}

QVariantMap queueMap(const QList<QueueOutcome> &outcomes) {
  QVariantList rows;
  for (const QueueOutcome &outcome : outcomes)
    rows.append(QVariantMap{{u"goal"_s, outcome.goal},
                            {u"conclusion"_s, conclusionName(outcome.conclusion)},
                            {u"word"_s, conclusionLabel(outcome.conclusion)},
                            {u"mark"_s, conclusionMark(outcome.conclusion)}});
  return {{u"line"_s, view::queueLine(view::tallyQueue(outcomes))}, {u"outcomes"_s, rows}};
}

}  // namespace

// An unknown size and a size of 0 both give an empty subtitle, but only the unknown one leaves
// `sizeBytes` out of the map. `inlineText` follows the same rule: an empty text is present, a
// missing one has no key.
QVariantMap ChatItemsModel::fileMap(const ConversationFile &file) {
  QVariantMap map{{u"path"_s, file.path},
                  {u"name"_s, file.name},
                  {u"kind"_s, fileKindName(file.kind)},
                  {u"subtitle"_s, file.sizeBytes && *file.sizeBytes > 0 ? view::prettySize(*file.sizeBytes) : QString()}};
  if (file.inlineText) map.insert(u"inlineText"_s, *file.inlineText);
  if (file.sizeBytes) map.insert(u"sizeBytes"_s, *file.sizeBytes);
  return map;
}

QHash<int, QByteArray> ChatItemsModel::roleNames() const {
  return {{KindRole, "kind"},           {ItemIdRole, "itemId"},         {TextRole, "text"},
          {ReasoningRole, "reasoning"}, {StreamingRole, "streaming"},   {StopReasonRole, "stopReason"},
          {OriginRole, "origin"},       {ImageCountRole, "imageCount"}, {AttachmentsRole, "attachments"},
          {TracesRole, "traces"},       {TraceRowsRole, "traceRows"},   {CreatedAtRole, "createdAt"},
          {GapRole, "gap"},
          {FromReminderRole, "fromReminder"}, {LayoutRole, "layout"},   {ImagesRole, "images"},
          {FilesRole, "files"},         {ReportRole, "report"},         {QueueRole, "queue"},
          {AnswerTextRole, "answerText"}, {ReasoningTextRole, "reasoningText"}};
}

// Id and gap are answered for every kind of item before the kinds part. After that, a role the
// kind does not have gives an invalid variant, which QML sees as undefined. The std::get near the
// end relies on the queue summary being the only kind left: another alternative in ChatItem needs
// its own branch above it, or the call throws.
QVariant ChatItemsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const ChatItem &item = items_.at(index.row());
  if (role == ItemIdRole) return chatItemId(item);
  if (role == GapRole) return view::gapAbove(index.row(), std::holds_alternative<UserItem>(item));
  if (const auto *user = std::get_if<UserItem>(&item)) {
    switch (role) {
      case KindRole: return u"user"_s;
      case TextRole: return user->text;
      case OriginRole: return messageOriginName(user->origin);
      // Needs no maps of the pictures, unlike ImagesRole, which builds one for each at every
      // request.
      case ImageCountRole: return user->images.size();
      case ImagesRole: return imageList(user->images);
      case AttachmentsRole: return attachmentList(user->attachments);
      default: return {};
    }
  }
  if (const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&item)) {
    const AssistantItem &answer = **shared;
    switch (role) {
      case KindRole: return u"assistant"_s;
      case TextRole: return answer.text;
      case ReasoningRole: return view::trimmedShared(answer.reasoning);
      case StreamingRole: return answer.streaming;
      case StopReasonRole: return answer.stopReason.value_or(QString());
      case TracesRole: return traceList(answer.traces, awaitingCall_);
      // Asking for this role may create the rows and start the timer, so a read through data() can
      // have effects. The same holds for the two text roles below, which create their object but
      // start nothing.
      case TraceRowsRole: return QVariant::fromValue(static_cast<QObject *>(traceRows(*shared)));
      case AnswerTextRole: return QVariant::fromValue(static_cast<QObject *>(textSource(*shared)));
      case ReasoningTextRole: return QVariant::fromValue(static_cast<QObject *>(reasoningSource(*shared)));
      case CreatedAtRole: return answer.createdAt;
      case FromReminderRole: return answer.fromReminder;
      case LayoutRole: return layoutMap(answer);
      case FilesRole: return writtenFiles(*shared);
      default: return {};
    }
  }
  if (const auto *report = std::get_if<ReportItem>(&item)) {
    if (role == KindRole) return u"report"_s;
    if (role == ReportRole) return reportMap(report->report);
    return {};
  }
  const auto &queue = std::get<QueueSummaryItem>(item);
  if (role == KindRole) return u"queue"_s;
  if (role == QueueRole) return queueMap(queue.outcomes);
  return {};
}

namespace {

// The roles of each part of an answer's row; its calls change in rows of
// their own.
QList<int> rolesOf(unsigned parts) {
  // `parts` is a set of bits: text and state together give AnswerTextRole followed by the four
  // state roles. TextRole is not among them, so a view that follows a growing answer binds to the
  // object behind AnswerTextRole.
  QList<int> roles;
  if (parts & answerText) roles.append(ChatItemsModel::AnswerTextRole);
  if (parts & answerReasoning) roles.append(ChatItemsModel::ReasoningRole);
  if (parts & answerState)
    roles.append({ChatItemsModel::StreamingRole, ChatItemsModel::StopReasonRole, ChatItemsModel::LayoutRole,
                  ChatItemsModel::FilesRole});
  return roles;
}

// A batch of calls per frame at 60 frames a second.
constexpr int kPaceMs = 16;

}  // namespace

// The timer is single-shot and is started again only while calls remain unshown, so an idle model
// causes no wake-ups.
ChatItemsModel::ChatItemsModel(QObject *parent) : QAbstractListModel(parent), pacer_(new QTimer(this)) {
  pacer_->setSingleShot(true);
  pacer_->setInterval(kPaceMs);
  connect(pacer_, &QTimer::timeout, this, &ChatItemsModel::publishMore);
}

// Const because data() calls it, though it fills the cache and needs a non-const parent for the
// new object. The rows receive the address of awaitingCall_, not its value, and so see a later
// change of it.
ToolTraceRows *ChatItemsModel::traceRows(const std::shared_ptr<AssistantItem> &answer) const {
  auto &rows = traceRows_[answer.get()];
  if (rows == nullptr) {
    auto *self = const_cast<ChatItemsModel *>(this);
    rows = new ToolTraceRows(answer, &awaitingCall_, self);
    if (rows->hasUnshown()) pacer_->start();
  }
  return rows;
}

// Later calls return the same object, so a delegate bound to it hears the textChanged that
// refresh() emits. The object shares ownership of the answer, which means the address used as key
// cannot pass to another answer while the entry exists.
AnswerText *ChatItemsModel::textSource(const std::shared_ptr<AssistantItem> &answer) const {
  auto &text = answerTexts_[answer.get()];
  if (text == nullptr) text = new AnswerText(answer, const_cast<ChatItemsModel *>(this));
  return text;
}

// An AnswerText is tied to one part for life, and both parts of an answer have the same address as
// key, hence a second map.
AnswerText *ChatItemsModel::reasoningSource(const std::shared_ptr<AssistantItem> &answer) const {
  auto &text = reasoningTexts_[answer.get()];
  if (text == nullptr)
    text = new AnswerText(answer, const_cast<ChatItemsModel *>(this), AnswerText::Part::reasoning);
  return text;
}

void ChatItemsModel::publishMore() {
  bool more = false;
  // publish() stands on the left so that || cannot skip it: once `more` is true, the other order
  // would leave the remaining answers without their batch.
  for (auto &[answer, rows] : traceRows_) more = rows->publish() || more;
  if (more) pacer_->start();
}

// Has to run after items_ has its new content, since whatever is not listed there loses its
// objects.
void ChatItemsModel::forgetGone() {
  std::unordered_map<const AssistantItem *, bool> listed;
  for (const ChatItem &item : items_)
    if (const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&item)) listed[shared->get()] = true;
  for (auto it = traceRows_.begin(); it != traceRows_.end();) {
    if (listed.count(it->first) != 0) {
      ++it;
      continue;
    }
    // A view may still hold the rows until it has let its delegate go.
    it->second->deleteLater();
    // Leaves the map at once although the object lives until the event loop deletes it, so
    // publishMore() and refresh() no longer reach it.
    it = traceRows_.erase(it);
  }
  for (auto *texts : {&answerTexts_, &reasoningTexts_})
    for (auto it = texts->begin(); it != texts->end();) {
      if (listed.count(it->first) != 0) {
        ++it;
        continue;
      }
      it->second->deleteLater();
      it = texts->erase(it);
    }
}

void ChatItemsModel::append(ChatItem item) {
  // Both ends are the size before the insertion: with 3 items, the new row is row 3.
  beginInsertRows({}, items_.size(), items_.size());
  items_.append(std::move(item));
  endInsertRows();
}

void ChatItemsModel::prepend(QList<ChatItem> items) {
  if (items.isEmpty()) return;
  // Counted before the list is moved from. With 20 items put in front, the former row 0 is row 20
  // afterwards.
  const int count = static_cast<int>(items.size());
  beginInsertRows({}, 0, count - 1);
  items_ = std::move(items) + items_;
  endInsertRows();
  // The gap above a row depends on whether it is the first.
  const QModelIndex formerFirst = index(count);
  Q_EMIT dataChanged(formerFirst, formerFirst, {GapRole});
  Q_EMIT prepended(count);
}

void ChatItemsModel::replaceAll(QList<ChatItem> items) {
  // Notes belong to answers of the old list, and the reset makes views read every row anew, so no
  // change is lost with them.
  noted_.clear();
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
  forgetGone();
}

// Keeps the rows before `from`: of 5 items, 3 removes rows 3 and 4, while 5 or more removes
// nothing.
void ChatItemsModel::truncate(qsizetype from) {
  if (from >= items_.size()) return;
  beginRemoveRows({}, static_cast<int>(from), static_cast<int>(items_.size() - 1));
  items_.resize(from);
  endRemoveRows();
  forgetGone();
}

// The pointer is only compared, never followed, so an answer whose row has gone is simply not
// found and nothing is emitted.
void ChatItemsModel::refresh(const AssistantItem *item, unsigned parts) {
  if (!item || parts == 0) return;
  noted_.erase(item);
  // The answer that changes is the last row or close to it.
  for (qsizetype row = items_.size() - 1; row >= 0; --row) {
    const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&items_.at(row));
    if (shared && shared->get() == item) {
      const QModelIndex at = index(static_cast<int>(row));
      Q_EMIT dataChanged(at, at, rolesOf(parts));
      // The role still yields the same object, so a view bound to its text learns of the growth
      // from this signal. If no object was made, there is nobody to tell.
      if (parts & answerText)
        if (const auto text = answerTexts_.find(item); text != answerTexts_.end()) Q_EMIT text->second->textChanged();
      if (parts & answerReasoning)
        if (const auto text = reasoningTexts_.find(item); text != reasoningTexts_.end())
          Q_EMIT text->second->textChanged();
      // A change of text or reasoning alone ends here, which spares a streaming answer a pass over
      // its calls at each piece.
      if (!(parts & answerState)) return;
      const auto rows = traceRows_.find(item);
      if (rows != traceRows_.end() && rows->second->publish()) pacer_->start();
      return;
    }
  }
}

void ChatItemsModel::note(const AssistantItem *item, unsigned parts) {
  // Bits add up: text noted twice and state once become a single refresh with both. Nothing is
  // emitted before publishNoted().
  if (item) noted_[item] |= parts;
}

void ChatItemsModel::publishNoted() {
  // The notes are taken out before the loop because refresh() erases from noted_, which would
  // disturb a walk over that same map.
  for (const auto &[item, parts] : std::exchange(noted_, {})) refresh(item, parts);
}

void ChatItemsModel::setAwaitingCall(const std::optional<QString> &callId) {
  if (awaitingCall_ == callId) return;
  // Assigned before the loop, as the rows read the id through the address they were given and
  // would otherwise publish with the old one.
  awaitingCall_ = callId;
  // Each answer's rows tell the one or two calls whose tile changed.
  bool more = false;
  for (auto &[answer, rows] : traceRows_) more = rows->publish() || more;
  if (more) pacer_->start();
}

}  // namespace q7
