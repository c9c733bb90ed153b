/*
 * Stores chat messages in one SQLite table, ordered by a seq number that the insert statement
 * computes itself. Writes turn a message into bound values through rowValues; reads fetch rows
 * newest first, turn them round and pass each through fromRow, which drops rows it cannot decode.
 * The legacy conversation also covers rows whose conversation_id is NULL, so each statement scoped
 * to a conversation has a second form. When a disk-full error stops a cut mark, a reserve file
 * beside the database is deleted to make room and then built up again.
 */
#include "services/storage/sqlite_message_store.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>

#include "core/models/conversation.h"
#include "core/util/debug_log.h"
#include "core/util/file_worker.h"
#include "services/storage/row_reader.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[chat]";

// The order of the stored columns; seq follows them, computed by SQLite.
const QStringList &messageColumns() {
  // rowValues lists its values in this same order; a column added or moved here needs the same
  // change there and in the table.
  static const QStringList columns{u"id"_s,        u"role"_s,      u"content"_s,      u"created_at"_s,
                                   u"reasoning"_s, u"images"_s,    u"attachments"_s,  u"tool_calls"_s,
                                   u"tool_call_id"_s, u"tool_name"_s, u"origin"_s, u"conversation_id"_s,
                                   u"cut"_s};
  return columns;
}

// A replaced id keeps its place in the order; a new one goes after the
// largest seq. One statement, so two appends never share a number.
const QString &insertSql() {
  static const QString sql = [] {
    const QStringList &columns = messageColumns();
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i) marks.append(u"?"_s);
    // A known id finds its own seq, a new one gets the maximum plus one. With a largest seq of 7,
    // a new id gets 8, while replacing the row at 3 keeps 3; in an empty table the first row gets
    // 1. The extra placeholder at the end takes the message id a second time.
    return u"INSERT OR REPLACE INTO messages ("_s + columns.join(u", "_s) + u", seq) VALUES ("_s +
           marks.join(u", "_s) +
           u", COALESCE((SELECT seq FROM messages WHERE id = ?), (SELECT IFNULL(MAX(seq), 0) + 1 FROM messages)))"_s;
  }();
  return sql;
}

// The keys written here are those readImages looks up, so both sides must change together.
QString imagesText(const QList<ImagePart> &images) {
  Json list = Json::array();
  for (const ImagePart &image : images) {
    Json object = Json::object();
    object["base64Data"] = toStd(image.base64Data);
    object["mimeType"] = toStd(image.mimeType);
    list.push_back(std::move(object));
  }
  return jsonText(list);
}

// No list is stored as NULL and an empty list as an empty JSON array, so readToolCalls can give
// back the same distinction.
std::optional<QString> toolCallsText(const std::optional<QList<ToolCall>> &calls) {
  if (!calls) return std::nullopt;
  Json list = Json::array();
  for (const ToolCall &call : *calls) {
    Json object = Json::object();
    object["id"] = toStd(call.id);
    object["name"] = toStd(call.name);
    // Arguments that are not a JSON object are stored as an empty object.
    object["arguments"] = call.arguments.is_object() ? call.arguments : Json::object();
    list.push_back(std::move(object));
  }
  return jsonText(list);
}

// Fourteen values for insertSql: the thirteen columns in messageColumns order, then the id again
// for the seq look-up. The cut column holds 0 for a whole message and otherwise the number of the
// cause, so one integer carries both fields.
SqlArgs rowValues(const ChatMessage &message, const QString &conversationId) {
  return {message.id,
          roleName(message.role),
          message.content,
          message.createdAt,
          message.reasoning,
          imagesText(message.images),
          Attachment::encodeList(message.attachments),
          toolCallsText(message.toolCalls),
          message.toolCallId,
          message.toolName,
          messageOriginName(message.origin),
          conversationId,
          qint64{message.cut ? static_cast<int>(message.cutCause) : 0},
          message.id};
}

// The elements of a JSON array column; none when the column holds no text.
std::optional<Json> jsonArrayColumn(const Json &row, const char *column) {
  auto it = row.find(column);
  if (it == row.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return std::nullopt;
  // From here on the column does hold text, so anything but an array of objects throws
  // RowFormatError. One bad element rejects the whole column, and fromRow then skips the row.
  std::optional<Json> value = parseJson(QByteArrayView(it->get_ref<const std::string &>()));
  const QString name = QString::fromUtf8(column);
  if (!value) throw RowFormatError(name + u" 列不是合法的 JSON"_s);
  if (!value->is_array()) throw RowFormatError(name + u" 列不是 JSON 数组"_s);
  for (const Json &element : *value)
    if (!element.is_object()) throw RowFormatError(name + u" 里混进了不是对象的东西"_s);
  return value;
}

// An absent column means no images. Within an element, a missing base64Data becomes an empty
// string and a missing mimeType becomes image/png.
QList<ImagePart> readImages(const Json &row) {
  QList<ImagePart> images;
  const std::optional<Json> list = jsonArrayColumn(row, "images");
  if (!list) return images;
  for (const Json &object : *list)
    images.append({textMember(object, "base64Data", "images").value_or(QString()),
                   textMember(object, "mimeType", "images").value_or(u"image/png"_s)});
  return images;
}

// An absent column gives nullopt, not an empty list. A call without arguments hands a null Json to
// decodeArguments.
std::optional<QList<ToolCall>> readToolCalls(const Json &row) {
  const std::optional<Json> list = jsonArrayColumn(row, "tool_calls");
  if (!list) return std::nullopt;
  QList<ToolCall> calls;
  for (const Json &object : *list) {
    auto arguments = object.find("arguments");
    calls.append({textMember(object, "id", "tool_calls").value_or(QString()),
                  textMember(object, "name", "tool_calls").value_or(QString()),
                  ToolCall::decodeArguments(arguments == object.end() ? Json() : *arguments)});
  }
  return calls;
}

// More lenient than the images and tool_calls readers: text that does not parse costs the message
// its attachments, not its place in the history.
QList<Attachment> readAttachments(const Json &row) {
  auto it = row.find("attachments");
  if (it == row.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return {};
  const std::string &text = it->get_ref<const std::string &>();
  JsonRefusal refusal;
  const std::optional<Json> list = parseJson(QByteArrayView(text), &refusal);
  if (!list) {
    debugLine(kTag, u"附件列坏掉了，这条消息按没有附件处理："_s + refusal.reason);
    return {};
  }
  return Attachment::decodeList(*list);
}

// Rows stored before conversations existed have none; they belong to the
// legacy conversation.
bool isLegacy(const QString &conversationId) { return conversationId == Conversation::kLegacyId; }

}  // namespace

// Can be run again on an existing database. The order matters: both indexes need the table, and
// the second also needs a column that an older table may lack.
QCoro::Task<> SqliteMessageStore::createSchema(SqlRunner &db) {
  auto table = db.execute(
      u"CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER, "
      "reasoning TEXT, images TEXT, attachments TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT, "
      "origin TEXT, seq INTEGER, conversation_id TEXT, cut INTEGER)"_s);
  co_await table;
  auto recentIndex = db.execute(u"CREATE INDEX IF NOT EXISTS idx_messages_recent ON messages (seq ASC, id ASC)"_s);
  co_await recentIndex;
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the actual columns are read
  // back. Indexing conversation_id on a table without it would be an error.
  auto reading = db.query(u"PRAGMA table_info(messages)"_s);
  const QList<Json> columns = co_await reading;
  const bool hasConversation = std::any_of(columns.begin(), columns.end(), [](const Json &row) {
    return stringMember(row, "name") == u"conversation_id"_s;
  });
  if (!hasConversation) co_return;
  auto conversationIndex = db.execute(
      u"CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages (conversation_id, seq ASC, id ASC)"_s);
  co_await conversationIndex;
}

QCoro::Task<> SqliteMessageStore::append(QList<ChatMessage> messages, QString conversationId) {
  if (messages.isEmpty()) co_return;
  // A single message needs just one statement, which is atomic by itself; several go through batch
  // together.
  if (messages.size() == 1) {
    auto inserting = db_->execute(insertSql(), rowValues(messages.first(), conversationId));
    co_await inserting;
    co_return;
  }
  QList<SqlStatement> statements;
  statements.reserve(messages.size());
  // Each insert reads MAX(seq) after the ones before it, so list order becomes stored order: with
  // a maximum of 7, three new messages get 8, 9 and 10.
  for (const ChatMessage &message : messages) statements.append({insertSql(), rowValues(message, conversationId)});
  auto inserting = db_->batch(std::move(statements));
  co_await inserting;
}

// Moves messages to the end, where append would leave known ids in their old places. With seq 1 to
// 5 stored, sending the message at 2 through here gives it 6.
QCoro::Task<> SqliteMessageStore::appendAtEnd(QList<ChatMessage> messages, QString conversationId) {
  if (messages.isEmpty()) co_return;
  Json ids = Json::array();
  for (const ChatMessage &message : messages) ids.push_back(toStd(message.id));
  QList<SqlStatement> statements;
  // Must come before the inserts: once the old row is gone, the look-up by id finds nothing and
  // the insert falls back to the maximum plus one. The ids are matched in whatever conversation
  // they are stored.
  statements.append({u"DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?))"_s, {jsonText(ids)}});
  for (const ChatMessage &message : messages) statements.append({insertSql(), rowValues(message, conversationId)});
  auto inserting = db_->batch(std::move(statements));
  co_await inserting;
}

// Takes the newest kRecentLimit rows and returns them oldest first. Unreadable rows are dropped
// after the limit was applied, so the result can be shorter than the limit even when older rows
// exist.
QCoro::Task<QList<ChatMessage>> SqliteMessageStore::recent(QString conversationId) {
  // Written so that each branch is a search of idx_messages_conv: the
  // legacy conversation merges its two searches in seq order.
  const QString limit = u" ORDER BY seq DESC, id DESC LIMIT %1"_s.arg(kRecentLimit);
  // UNION ALL cannot return a row twice here, since a conversation_id is either equal to the bound
  // id or NULL. The ORDER BY and LIMIT at the end apply to the merged result.
  const QString sql = isLegacy(conversationId)
                          ? u"SELECT * FROM messages WHERE conversation_id = ? UNION ALL "
                            "SELECT * FROM messages WHERE conversation_id IS NULL"_s + limit
                          : u"SELECT * FROM messages WHERE conversation_id = ?"_s + limit;
  auto reading = db_->query(sql, {conversationId});
  const QList<Json> rows = co_await reading;
  QList<ChatMessage> messages;
  messages.reserve(rows.size());
  // The query sorts descending so that LIMIT keeps the newest rows; walking backwards restores
  // reading order.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it)
    if (std::optional<ChatMessage> message = fromRow(*it)) messages.append(std::move(*message));
  co_return messages;
}

QCoro::Task<MessageStore::Page> SqliteMessageStore::older(QString conversationId, QString beforeId, int limit) {
  // Rows before the anchor in the store's order (seq, then id); one more
  // than asked tells whether any lie further back.
  const QString before = u" AND (seq, id) < (SELECT seq, id FROM messages WHERE id = ?)"_s;
  // A limit below 1 is treated as 1. Asking for 20 reads up to 21 rows; asking for 0 reads up to
  // 2.
  const QString order = u" ORDER BY seq DESC, id DESC LIMIT %1"_s.arg(std::max(limit, 1) + 1);
  const bool legacy = isLegacy(conversationId);
  const QString sql = legacy ? u"SELECT * FROM messages WHERE conversation_id = ?"_s + before +
                                   u" UNION ALL SELECT * FROM messages WHERE conversation_id IS NULL"_s + before + order
                             : u"SELECT * FROM messages WHERE conversation_id = ?"_s + before + order;
  // The legacy query has the anchor placeholder in both branches, but the conversation placeholder
  // just in the first, hence conversation, anchor, anchor.
  SqlArgs args{conversationId, beforeId};
  if (legacy) args.append(beforeId);
  auto reading = db_->query(sql, args);
  QList<Json> rows = co_await reading;
  Page page;
  // Judged on raw rows, before unreadable ones are dropped, so a damaged row cannot pass for the
  // start of the history. With a limit of 20, 21 rows mean there is more and 20 mean the start was
  // reached.
  page.reachedStart = rows.size() <= std::max(limit, 1);
  // Rows are newest first, so the last one is the extra, oldest row. It is left for the next page.
  if (!page.reachedStart) rows.removeLast();
  page.messages.reserve(rows.size());
  for (auto it = rows.crbegin(); it != rows.crend(); ++it)
    if (std::optional<ChatMessage> message = fromRow(*it)) page.messages.append(std::move(*message));
  co_return page;
}

// For the legacy conversation this also removes rows that have no conversation at all.
QCoro::Task<> SqliteMessageStore::clear(QString conversationId) {
  const QString sql = isLegacy(conversationId)
                          ? u"DELETE FROM messages WHERE conversation_id = ? OR conversation_id IS NULL"_s
                          : u"DELETE FROM messages WHERE conversation_id = ?"_s;
  auto deleting = db_->execute(sql, {conversationId});
  co_await deleting;
}

// Ids that belong to another conversation are left alone, because the ownership condition is
// joined to the id list with AND.
QCoro::Task<> SqliteMessageStore::deleteMessages(QString conversationId, QStringList ids) {
  if (ids.isEmpty()) co_return;
  Json list = Json::array();
  for (const QString &id : std::as_const(ids)) list.push_back(toStd(id));
  // The ids travel as one bound JSON array, so one statement removes them
  // all at once whatever their number.
  const QString owned = isLegacy(conversationId) ? u"(conversation_id = ? OR conversation_id IS NULL)"_s
                                                 : u"conversation_id = ?"_s;
  const QString sql = u"DELETE FROM messages WHERE "_s + owned + u" AND id IN (SELECT value FROM json_each(?))"_s;
  auto deleting = db_->execute(sql, {conversationId, jsonText(list)});
  co_await deleting;
}

CutCause SqliteMessageStore::cutCauseOf(const std::exception_ptr &failure) const {
  try {
    // Rethrowing is how the exception's type is recovered from the pointer. Anything that is not a
    // DatabaseException ends up as writeFailed.
    std::rethrow_exception(failure);
  } catch (const DatabaseException &error) {
    const int systemError = error.systemError();
    // SQLite's extended result codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is
    // 778, and 778 & 0xff is 10, which is SQLITE_IOERR.
    switch (error.code() & 0xff) {
      case SQLITE_FULL: return CutCause::diskFull;
      case SQLITE_READONLY: return CutCause::readOnly;
      case SQLITE_IOERR:
        // An I/O error alone does not tell why, so errno decides: no space or an exceeded quota
        // counts as a full disk, a read-only file system as read-only.
        if (systemError == ENOSPC || systemError == EDQUOT) return CutCause::diskFull;
        if (systemError == EROFS) return CutCause::readOnly;
        break;
      default: break;
    }
  } catch (...) {
  }
  return CutCause::writeFailed;
}

QString SqliteMessageStore::reservePath() const {
  const QString &path = db_->path();
  // An empty path, a name starting with a colon such as :memory:, and a file: URI are not plain
  // file paths to put a neighbour beside. An empty result means there is no reserve, and callers
  // test for it.
  if (path.isEmpty() || path.startsWith(u':') || path.startsWith(u"file:"_s)) return QString();
  return path + u"-reserve"_s;
}

// Builds the reserve file or tops it up to kReserveBytes. Failing to do so is logged and not
// raised, as the database works without it.
QCoro::Task<> SqliteMessageStore::keepReserve() {
  const QString path = reservePath();
  if (path.isEmpty()) co_return;
  auto making = onWorker([path] {
    QFile file(path);
    // Already large enough, so repeated calls write nothing.
    if (file.size() >= kReserveBytes) return true;
    // Append continues a partly built reserve instead of starting over, and Unbuffered makes each
    // write report at once whether the disk took it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Written, not only sized: a sparse file would hold no room at all. On
    // a disk nearly full it holds what there is.
    const QByteArray page(4096, '\0');
    // Stops at the target size or at the first short write. What was written up to then stays as a
    // smaller reserve.
    while (file.size() < kReserveBytes && file.write(page) == page.size()) {
    }
    // An empty file frees nothing when deleted, so it is not left behind.
    if (file.size() == 0) file.remove();
    return file.size() >= kReserveBytes;
  });
  if (!co_await making) debugLine(kTag, u"留给数据库的备用空间没建全："_s + path);
}

// Changes the cause on a message already stored as cut; a row whose cut is 0 or NULL stays whole.
// If the disk is full, the reserve file is given up and the update is tried once more.
QCoro::Task<> SqliteMessageStore::markCut(QString conversationId, QString id, CutCause cause) {
  QString owned = isLegacy(conversationId) ? u"(conversation_id = ? OR conversation_id IS NULL)"_s
                                                 : u"conversation_id = ?"_s;
  // A row that says so already is left untouched, and costs no room.
  const QString sql = u"UPDATE messages SET cut = ?1 WHERE id = ?2 AND "_s + owned.replace(u"?"_s, u"?3"_s) +
                      u" AND IFNULL(cut, 0) NOT IN (0, ?1)"_s;
  const SqlArgs args{qint64{static_cast<int>(cause)}, id, conversationId};
  const QString reserve = reservePath();
  bool full = false;
  try {
    auto marking = db_->execute(sql, args);
    co_await marking;
  } catch (...) {
    // C++ does not allow co_await inside a handler, so the verdict is kept in a flag and the
    // recovery runs below. Other failures, and a full disk without a reserve path, go straight to
    // the caller.
    full = cutCauseOf(std::current_exception()) == CutCause::diskFull;
    if (!full || reserve.isEmpty()) throw;
  }
  if (!full) {
    // The queue is in after a refusal: there is room again to keep.
    if (cause == CutCause::closed) {
      auto reserving = keepReserve();
      co_await reserving;
    }
    co_return;
  }
  auto freeing = onWorker([reserve] { return QFile::remove(reserve); });
  // The reserve could not be removed, so no room was gained and the caller gets a disk-full error.
  // The original exception was already consumed above, so an equivalent one is built.
  if (!co_await freeing) throw DatabaseException(databaseFailureText(SQLITE_FULL, ENOSPC, QString()), SQLITE_FULL, ENOSPC);
  debugLine(kTag, u"磁盘满了：用掉备用空间记下回答没写完的原因"_s);
  // The second and last attempt: if it fails too, the error reaches the caller and the reserve is
  // not rebuilt here.
  auto marking = db_->execute(sql, args);
  co_await marking;
  // What the mark left of the room stays kept for the next mark, not taken
  // by the writes that wait.
  auto reserving = keepReserve();
  co_await reserving;
}

std::optional<ChatMessage> SqliteMessageStore::fromRow(const Json &row) {
  const std::optional<QString> id = stringMember(row, "id");
  const std::optional<Role> role = roleFromName(stringMember(row, "role").value_or(QString()));
  // Without an id and a known role there is no message to build, so the row is given up before its
  // other columns are decoded.
  if (!id || id->isEmpty() || !role) {
    debugLine(kTag, u"聊天记录行缺 id 或 role 认不出，已跳过："_s + jsonText(row));
    return std::nullopt;
  }
  ChatMessage message;
  // The JSON columns are decoded first, so a broken one is logged by its error text alone, without
  // dumping a row that may hold whole images.
  try {
    message.toolCalls = readToolCalls(row);
    message.images = readImages(row);
  } catch (const RowFormatError &error) {
    debugLine(kTag, u"聊天记录行的 JSON 列坏掉了，整行跳过："_s + error.message());
    return std::nullopt;
  }
  try {
    message.id = *id;
    message.role = *role;
    // Absent content becomes an empty string and an absent time 0, while the optional fields stay
    // unset. A RowFormatError from any of these reads drops the row.
    message.content = textColumn(row, "content").value_or(QString());
    message.createdAt = integerColumn(row, "created_at").value_or(0);
    message.reasoning = textColumn(row, "reasoning");
    message.toolCallId = textColumn(row, "tool_call_id");
    message.toolName = textColumn(row, "tool_name");
    message.origin = parseMessageOrigin(textColumn(row, "origin").value_or(QString()));
    // Any non-zero value marks the message as cut, even when the range check below leaves cutCause
    // at its default.
    const qint64 cut = integerColumn(row, "cut").value_or(0);
    message.cut = cut != 0;
    // A cause this version does not know reads as the program's end.
    if (cut >= static_cast<int>(CutCause::closed) && cut <= static_cast<int>(CutCause::runFailed))
      message.cutCause = static_cast<CutCause>(cut);
  } catch (const RowFormatError &error) {
    debugLine(kTag, u"聊天记录行的列类型不对，整行跳过："_s + error.message() + u"："_s + jsonText(row));
    return std::nullopt;
  }
  message.attachments = readAttachments(row);
  return message;
}

}  // namespace q7
