#include "providers/chat_items_model.h"

#include "core/util/json.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

QVariantList attachmentList(const QList<Attachment> &attachments) {
  QVariantList list;
  for (const Attachment &attachment : attachments)
    list.append(QVariantMap{{u"name"_s, attachment.name},
                            {u"sizeBytes"_s, attachment.sizeBytes},
                            {u"truncated"_s, attachment.truncated}});
  return list;
}

QVariantList traceList(const std::vector<ToolTrace> &traces) {
  QVariantList list;
  for (const ToolTrace &trace : traces) {
    QVariantMap map{{u"callId"_s, trace.call.id},
                    {u"name"_s, trace.call.name},
                    {u"arguments"_s, jsonText(trace.call.arguments)},
                    {u"finished"_s, trace.finished()}};
    if (trace.result) {
      map.insert(u"ok"_s, trace.result->ok);
      map.insert(u"content"_s, trace.result->content);
    }
    if (trace.elapsed) map.insert(u"elapsedMs"_s, static_cast<qint64>(trace.elapsed->count() / 1000));
    list.append(map);
  }
  return list;
}

}  // namespace

QHash<int, QByteArray> ChatItemsModel::roleNames() const {
  return {{KindRole, "kind"},           {ItemIdRole, "itemId"},         {TextRole, "text"},
          {ReasoningRole, "reasoning"}, {StreamingRole, "streaming"},   {StopReasonRole, "stopReason"},
          {OriginRole, "origin"},       {ImageCountRole, "imageCount"}, {AttachmentsRole, "attachments"},
          {TracesRole, "traces"},       {CreatedAtRole, "createdAt"},   {FromReminderRole, "fromReminder"}};
}

QVariant ChatItemsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const ChatItem &item = items_.at(index.row());
  if (role == ItemIdRole) return chatItemId(item);
  if (const auto *user = std::get_if<UserItem>(&item)) {
    switch (role) {
      case KindRole: return u"user"_s;
      case TextRole: return user->text;
      case OriginRole: return messageOriginName(user->origin);
      case ImageCountRole: return user->images.size();
      case AttachmentsRole: return attachmentList(user->attachments);
      default: return {};
    }
  }
  if (const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&item)) {
    const AssistantItem &answer = **shared;
    switch (role) {
      case KindRole: return u"assistant"_s;
      case TextRole: return answer.text;
      case ReasoningRole: return answer.reasoning;
      case StreamingRole: return answer.streaming;
      case StopReasonRole: return answer.stopReason.value_or(QString());
      case TracesRole: return traceList(answer.traces);
      case CreatedAtRole: return answer.createdAt;
      case FromReminderRole: return answer.fromReminder;
      default: return {};
    }
  }
  if (role == KindRole) return std::holds_alternative<ReportItem>(item) ? u"report"_s : u"queue"_s;
  return {};
}

void ChatItemsModel::append(ChatItem item) {
  beginInsertRows({}, items_.size(), items_.size());
  items_.append(std::move(item));
  endInsertRows();
}

void ChatItemsModel::replaceAll(QList<ChatItem> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

void ChatItemsModel::truncate(qsizetype from) {
  if (from >= items_.size()) return;
  beginRemoveRows({}, static_cast<int>(from), static_cast<int>(items_.size() - 1));
  items_.resize(from);
  endRemoveRows();
}

void ChatItemsModel::refresh(const AssistantItem *item) {
  if (!item) return;
  for (qsizetype row = items_.size() - 1; row >= 0; --row) {
    const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&items_.at(row));
    if (shared && shared->get() == item) {
      const QModelIndex at = index(static_cast<int>(row));
      Q_EMIT dataChanged(at, at);
      return;
    }
  }
}

}  // namespace q7
