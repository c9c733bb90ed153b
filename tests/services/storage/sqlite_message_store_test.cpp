/*
 * Checks the message store, and at the end the conversation store, on one shared Database.
 * append() numbers rows with a seq in the order the calls were issued, and recent() and older()
 * read by that number, so most tests fix an order going in and compare ids coming out. Rows that
 * the stores would not write are made by SQL on the same file. Rows with no conversation belong to
 * the conversation c_legacy, which reading, clearing and deleting must all respect. The later
 * tests cover failed batches, calls that overlap and closing with work still queued.
 */
#include "services/storage/sqlite_message_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "services/storage/sqlite_conversation_store.h"
#include "storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// A plain user message. Tests that don't pass a time give their messages the same one, so the
// order they come back in can only come from seq.
ChatMessage message(const QString &id, const QString &content, qint64 at = 1) {
  ChatMessage m;
  m.id = id;
  m.role = Role::user;
  m.content = content;
  m.createdAt = at;
  return m;
}

class SqliteMessageStoreTest : public test::StorageTest {
 protected:
  // The database is kept beside the store because tests close it, reopen it with options or share
  // it with a conversation store.
  void SetUp() override {
    StorageTest::SetUp();
    db_ = openQ7();
    store_ = std::make_shared<SqliteMessageStore>(db_);
  }
  // `db_` is null when a test has closed the database and dropped it.
  void TearDown() override {
    if (db_) await(db_->close());
  }
  QString value(const QString &query) { return test::sqliteValue(dbPath(), query); }
  QStringList ids(const QList<ChatMessage> &messages) {
    QStringList list;
    for (const ChatMessage &m : messages) list.append(m.id);
    return list;
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<SqliteMessageStore> store_;
};

// A cut answer keeps why it was cut; the mark changes only a row still
// cut, and a value a later version wrote reads as the exit.
TEST_F(SqliteMessageStoreTest, ACutAnswerKeepsItsCauseAndTheMarkTouchesOnlyCutRows) {
  ChatMessage cut = message(u"msg_cut"_s, u"写了一半"_s);
  cut.role = Role::assistant;
  cut.cut = true;
  ChatMessage whole = message(u"msg_whole"_s, u"写完了"_s, 2);
  whole.role = Role::assistant;
  await(store_->append({cut, whole}, u"conv_1"_s));
  // Reads the raw column: 0 is a whole answer, 1 a cut with the default cause, and 2 the full
  // disk.
  const auto causeOf = [&](const QString &id) { return value(u"SELECT cut FROM messages WHERE id = '%1'"_s.arg(id)); };
  EXPECT_EQ(causeOf(u"msg_cut"_s), u"1"_s);

  // Of the three marks only the first applies. The second names an answer that isn't cut, and the
  // third names the cut one under the wrong conversation; both pass without an error and change
  // nothing.
  await(store_->markCut(u"conv_1"_s, u"msg_cut"_s, CutCause::diskFull));
  await(store_->markCut(u"conv_1"_s, u"msg_whole"_s, CutCause::diskFull));
  await(store_->markCut(u"conv_other"_s, u"msg_cut"_s, CutCause::readOnly));
  EXPECT_EQ(causeOf(u"msg_cut"_s), u"2"_s);
  EXPECT_EQ(causeOf(u"msg_whole"_s), u"0"_s);
  QList<ChatMessage> read = await(store_->recent(u"conv_1"_s));
  ASSERT_EQ(read.size(), 2);
  EXPECT_TRUE(read[0].cut);
  EXPECT_EQ(read[0].cutCause, CutCause::diskFull);

  // No cause has the number 9. The message must still read as cut, with the cause falling back to
  // `closed`.
  await(db_->execute(u"UPDATE messages SET cut = 9 WHERE id = 'msg_cut'"_s));
  read = await(store_->recent(u"conv_1"_s));
  EXPECT_TRUE(read[0].cut);
  EXPECT_EQ(read[0].cutCause, CutCause::closed);
}

// The store names why a write failed, as the cause of the cut it leaves.
TEST_F(SqliteMessageStoreTest, AFailedWriteNamesItsCause) {
  struct Case {
    const char *name;
    // Held as an exception_ptr because that is what cutCauseOf() takes, so failures that don't
    // come from the database can be asked about too.
    std::exception_ptr failure;
    CutCause cause;
  };
  const auto failed = [](int code, int systemError) {
    return std::make_exception_ptr(DatabaseException(u"x"_s, code, systemError));
  };
  // SQLITE_IOERR_WRITE alone doesn't say why the write failed; the system error beside it decides.
  // ENOSPC and EDQUOT count as a full disk, EROFS as read-only. What fits neither, including an
  // exception of another type, becomes writeFailed.
  const std::vector<Case> cases = {
      {"full", failed(SQLITE_FULL, 0), CutCause::diskFull},
      {"write error, no space", failed(SQLITE_IOERR_WRITE, ENOSPC), CutCause::diskFull},
      {"write error, quota", failed(SQLITE_IOERR_WRITE, EDQUOT), CutCause::diskFull},
      {"read-only file", failed(SQLITE_READONLY, 0), CutCause::readOnly},
      {"read-only disk", failed(SQLITE_IOERR_WRITE, EROFS), CutCause::readOnly},
      {"damaged", failed(SQLITE_CORRUPT, 0), CutCause::writeFailed},
      {"not the database's", std::make_exception_ptr(std::runtime_error("x")), CutCause::writeFailed},
  };
  for (const Case &row : cases) EXPECT_EQ(store_->cutCauseOf(row.failure), row.cause) << row.name;
  EXPECT_EQ(cutNotice(CutCause::closed), u"这段回答没写完：写到这里时程序关掉了。"_s);
  EXPECT_EQ(cutNotice(CutCause::diskFull), u"这段回答没写完：写到这里时磁盘满了，后面的没存下。"_s);
}

TEST_F(SqliteMessageStoreTest, EveryFieldRoundTripsAndIsStoredInItsColumn) {
  ChatMessage user = message(u"msg_u"_s, u"看看这个"_s, 1000);
  user.images = {{u"QUJD"_s, u"image/jpeg"_s}};
  user.attachments = {{u"a.txt"_s, u"正文"_s, 6, true}};
  ChatMessage assistant = message(u"msg_a"_s, u""_s, 2000);
  assistant.role = Role::assistant;
  assistant.reasoning = u"先读文件"_s;
  assistant.toolCalls = QList<ToolCall>{{u"call_1"_s, u"read_file"_s, Json{{"path", "a.txt"}}}};
  assistant.origin = MessageOrigin::autoContinue;
  // An empty list of tool calls is not the same as none: this message must come back with a list,
  // while the user message has no list at all.
  ChatMessage empty = message(u"msg_e"_s, u"x"_s, 2500);
  empty.role = Role::assistant;
  empty.toolCalls = QList<ToolCall>{};
  empty.cut = true;
  ChatMessage tool = message(u"msg_t"_s, u"内容"_s, 3000);
  tool.role = Role::tool;
  tool.toolCallId = u"call_1"_s;
  tool.toolName = u"read_file"_s;
  const QList<ChatMessage> all{user, assistant, empty, tool};
  await(store_->append(all, u"conv_1"_s));

  // Whole messages are compared, so a field that isn't stored fails here; the raw rows below then
  // pin the column format.
  EXPECT_EQ(await(store_->recent(u"conv_1"_s)), all);
  const QList<Json> rows = test::sqliteRows(
      dbPath(), u"SELECT id, role, images, attachments, tool_calls, tool_call_id, origin, seq, conversation_id, "
                "reasoning, cut FROM messages ORDER BY seq"_s);
  ASSERT_EQ(rows.size(), 4);
  // Compared as text, so key names, key order and spacing are part of the stored format.
  EXPECT_EQ(rows[0]["images"], R"([{"base64Data":"QUJD","mimeType":"image/jpeg"}])");
  EXPECT_EQ(rows[0]["attachments"], R"([{"name":"a.txt","text":"正文","sizeBytes":6,"truncated":true}])");
  // No tool calls are stored as NULL and an empty list as "[]" (third row). Images and attachments
  // have no such difference: without any, they are "[]".
  EXPECT_TRUE(rows[0]["tool_calls"].is_null());
  EXPECT_TRUE(rows[0]["reasoning"].is_null());
  EXPECT_EQ(rows[1]["tool_calls"], R"([{"id":"call_1","name":"read_file","arguments":{"path":"a.txt"}}])");
  EXPECT_EQ(rows[1]["images"], "[]");
  EXPECT_EQ(rows[1]["attachments"], "[]");
  EXPECT_EQ(rows[1]["origin"], "autoContinue");
  EXPECT_EQ(rows[2]["tool_calls"], "[]");
  EXPECT_EQ(rows[2]["cut"], 1);
  EXPECT_EQ(rows[1]["cut"], 0);
  EXPECT_EQ(rows[3]["role"], "tool");
  EXPECT_EQ(rows[3]["tool_call_id"], "call_1");
  for (int i = 0; i < 4; ++i) {
    // Numbering starts at 1 and follows the order inside the batch.
    EXPECT_EQ(rows[i]["seq"], i + 1);
    EXPECT_EQ(rows[i]["conversation_id"], "conv_1");
  }
}

TEST_F(SqliteMessageStoreTest, AReplacedIdKeepsItsPlace) {
  await(store_->append({message(u"a"_s, u"1"_s), message(u"b"_s, u"2"_s)}, u"conv_1"_s));
  // An id is unique across conversations: writing "a" under conv_2 moves the message there and
  // replaces its text, but its seq stays 1. "c" then gets 3, the next unused number.
  await(store_->append({message(u"a"_s, u"改过"_s)}, u"conv_2"_s));
  await(store_->append({message(u"c"_s, u"3"_s)}, u"conv_2"_s));
  // Each row is printed as id:seq:conversation:content, in seq order.
  EXPECT_EQ(value(u"SELECT group_concat(id || ':' || seq || ':' || conversation_id || ':' || content, ' ') FROM "
                  "(SELECT * FROM messages ORDER BY seq)"_s),
            u"a:1:conv_2:改过 b:2:conv_1:2 c:3:conv_2:3"_s);
  EXPECT_EQ(ids(await(store_->recent(u"conv_2"_s))), (QStringList{u"a"_s, u"c"_s}));
  await(store_->append({}, u"conv_1"_s));  // nothing to do
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages"_s), u"3"_s);
}

TEST_F(SqliteMessageStoreTest, RecentGivesTheNewest200OldestFirst) {
  QList<ChatMessage> many;
  // Ids have three digits, m000 to m249, so an id tells its position.
  for (int i = 0; i < 250; ++i) many.append(message(u"m%1"_s.arg(i, 3, 10, QChar(u'0')), u"x"_s));
  await(store_->append(many, u"conv_1"_s));
  await(store_->append({message(u"other"_s, u"y"_s)}, u"conv_2"_s));
  const QList<ChatMessage> recent = await(store_->recent(u"conv_1"_s));
  ASSERT_EQ(recent.size(), 200);
  // The newest 200 of 250 begin at index 50. The row of conv_2 takes none of the places.
  EXPECT_EQ(recent.first().id, u"m050"_s);
  EXPECT_EQ(recent.last().id, u"m249"_s);
  // An unreadable row still takes its place among the 200.
  test::sqliteCli(dbPath(), u"UPDATE messages SET role = 'robot' WHERE id = 'm249';"_s);
  const QList<ChatMessage> fewer = await(store_->recent(u"conv_1"_s));
  // The bad row is dropped after the 200 are chosen, so 199 are left and m049 is not brought in to
  // fill the gap.
  ASSERT_EQ(fewer.size(), 199);
  EXPECT_EQ(fewer.first().id, u"m050"_s);
  // An unknown conversation is empty, not an error.
  EXPECT_EQ(await(store_->recent(u"conv_none"_s)).size(), 0);
}

// Paging back from the oldest message shown: each page ends just before its
// anchor, in the store's order, other conversations left out, and the last
// page says it reached the first message.
TEST_F(SqliteMessageStoreTest, OlderPagesWalkBackToTheFirstMessage) {
  QList<ChatMessage> many;
  for (int i = 0; i < 250; ++i) many.append(message(u"m%1"_s.arg(i, 3, 10, QChar(u'0')), u"x"_s));
  // Split in two with another conversation's message between, so the seqs of conv_1 have a gap:
  // m119 has 120 and m120 has 122. Counting seqs back from the anchor would give wrong pages.
  await(store_->append(many.mid(0, 120), u"conv_1"_s));
  await(store_->append({message(u"other"_s, u"y"_s)}, u"conv_2"_s));
  await(store_->append(many.mid(120), u"conv_1"_s));
  // An old message written again keeps its place (and its seq).
  await(store_->append({message(u"m010"_s, u"改过"_s)}, u"conv_1"_s));

  const QList<ChatMessage> recent = await(store_->recent(u"conv_1"_s));
  // The m010 written again must not show up here as a new message.
  ASSERT_EQ(recent.first().id, u"m050"_s);
  // The anchor is left out of its page: 30 messages before m050 are m020 to m049. m019 is still
  // further back, so the start isn't reached.
  const MessageStore::Page first = await(store_->older(u"conv_1"_s, recent.first().id, 30));
  ASSERT_EQ(first.messages.size(), 30);
  EXPECT_EQ(first.messages.first().id, u"m020"_s);
  EXPECT_EQ(first.messages.last().id, u"m049"_s);
  EXPECT_FALSE(first.reachedStart);
  // Exactly 20 messages are left before m020. A full page alone can't tell whether more follow, so
  // reachedStart has to come from what lies beyond it.
  const MessageStore::Page second = await(store_->older(u"conv_1"_s, first.messages.first().id, 20));
  EXPECT_EQ(second.messages.first().id, u"m000"_s);
  EXPECT_EQ(second.messages.last().id, u"m019"_s);
  // Index 10 of the page is m010, in its old place with its new text.
  EXPECT_EQ(second.messages[10].content, u"改过"_s);
  EXPECT_TRUE(second.reachedStart) << "exactly the rest: nothing lies further back";
  const MessageStore::Page none = await(store_->older(u"conv_1"_s, u"m000"_s, 20));
  EXPECT_TRUE(none.messages.isEmpty());
  EXPECT_TRUE(none.reachedStart);

  // An anchor that is gone (the conversation was cleared meanwhile) or that
  // belongs to another conversation gives nothing from either.
  EXPECT_TRUE(await(store_->older(u"conv_1"_s, u"gone"_s, 20)).messages.isEmpty());
  // m100 exists, but in conv_1; an anchor has to belong to the conversation asked for.
  EXPECT_TRUE(await(store_->older(u"conv_2"_s, u"m100"_s, 20)).messages.isEmpty());
  // The conversation's single message has nothing before it, so even an empty page reports the
  // start.
  EXPECT_TRUE(await(store_->older(u"conv_2"_s, u"other"_s, 20)).reachedStart);
}

TEST_F(SqliteMessageStoreTest, OlderPagesOfTheLegacyConversationTakeRowsWithoutOne) {
  await(store_->append({message(u"l1"_s, u"x"_s), message(u"n1"_s, u"x"_s), message(u"l2"_s, u"x"_s),
                        message(u"o1"_s, u"x"_s), message(u"n2"_s, u"x"_s), message(u"l3"_s, u"x"_s)},
                       u"c_legacy"_s));
  // Leaves seqs 1 to 6 as l1, n1, l2, o1, n2, l3, where the n rows have no conversation and o1 is
  // in conv_1.
  test::sqliteCli(dbPath(), u"UPDATE messages SET conversation_id = NULL WHERE id LIKE 'n%';"
                            "UPDATE messages SET conversation_id = 'conv_1' WHERE id = 'o1';"_s);
  const MessageStore::Page page = await(store_->older(u"c_legacy"_s, u"l3"_s, 3));
  // The three nearest before l3, oldest first: rows with and without a conversation mix by seq,
  // and o1 is passed over.
  EXPECT_EQ(ids(page.messages), (QStringList{u"n1"_s, u"l2"_s, u"n2"_s}));
  EXPECT_FALSE(page.reachedStart);
  // The anchor itself is a row without a conversation and must be accepted as one of c_legacy's.
  const MessageStore::Page rest = await(store_->older(u"c_legacy"_s, u"n1"_s, 3));
  EXPECT_EQ(ids(rest.messages), QStringList{u"l1"_s});
  EXPECT_TRUE(rest.reachedStart);
}

TEST_F(SqliteMessageStoreTest, TheLegacyConversationAlsoHoldsRowsWithoutOne) {
  await(store_->append({message(u"l1"_s, u"x"_s), message(u"n1"_s, u"x"_s), message(u"l2"_s, u"x"_s),
                        message(u"o1"_s, u"x"_s), message(u"n2"_s, u"x"_s)},
                       u"c_legacy"_s));
  test::sqliteCli(dbPath(), u"UPDATE messages SET conversation_id = NULL WHERE id LIKE 'n%';"
                            "UPDATE messages SET conversation_id = 'conv_1' WHERE id = 'o1';"_s);
  // The two index searches merge in seq order.
  EXPECT_EQ(ids(await(store_->recent(u"c_legacy"_s))), (QStringList{u"l1"_s, u"n1"_s, u"l2"_s, u"n2"_s}));
  // Rows without a conversation show up in c_legacy alone, not in an ordinary conversation.
  EXPECT_EQ(ids(await(store_->recent(u"conv_1"_s))), (QStringList{u"o1"_s}));
  // Takes o1 and nothing else, which leaves four rows. Clearing c_legacy afterwards must take the
  // rows without a conversation as well, or two would be left over.
  await(store_->clear(u"conv_1"_s));
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages"_s), u"4"_s);
  await(store_->clear(u"c_legacy"_s));
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages"_s), u"0"_s);
}

// Only the named messages of that conversation go; an id of another
// conversation, an unknown one and a quote in an id change nothing else.
TEST_F(SqliteMessageStoreTest, DeleteMessagesRemovesOnlyTheNamedOnesOfTheConversation) {
  await(store_->append({message(u"a1"_s, u"x"_s), message(u"a2"_s, u"x"_s), message(u"a3"_s, u"x"_s),
                        message(u"n1"_s, u"x"_s)},
                       u"c_legacy"_s));
  await(store_->append({message(u"b1"_s, u"x"_s), message(u"b'2"_s, u"x"_s)}, u"conv_1"_s));
  test::sqliteCli(dbPath(), u"UPDATE messages SET conversation_id = NULL WHERE id = 'n1';"_s);

  // a2 and n1 go, n1 because a row without a conversation counts as c_legacy's. b1 is a real id
  // but belongs to conv_1, so it stays.
  await(store_->deleteMessages(u"c_legacy"_s, {u"a2"_s, u"n1"_s, u"b1"_s, u"nope"_s}));
  EXPECT_EQ(ids(await(store_->recent(u"c_legacy"_s))), (QStringList{u"a1"_s, u"a3"_s}));
  EXPECT_EQ(ids(await(store_->recent(u"conv_1"_s))), (QStringList{u"b1"_s, u"b'2"_s}));
  await(store_->deleteMessages(u"conv_1"_s, {u"b'2"_s}));
  // An empty list must delete nothing, not widen to the whole conversation.
  await(store_->deleteMessages(u"conv_1"_s, {}));
  EXPECT_EQ(ids(await(store_->recent(u"conv_1"_s))), (QStringList{u"b1"_s}));
  // Survivors keep their seqs, gaps included; deleting doesn't renumber.
  EXPECT_EQ(value(u"SELECT group_concat(seq) FROM messages ORDER BY seq"_s), u"1,3,5"_s);
}

TEST_F(SqliteMessageStoreTest, RecentAndClearSearchTheConversationIndex) {
  // The statement callback is an option given at opening, so the fixture's database is closed and
  // replaced.
  await(db_->close());
  // Shared with the callback, because `db_` outlives this test's locals and is closed in TearDown.
  // The lock covers a callback that runs on another thread.
  auto statements = std::make_shared<QStringList>();
  auto guard = std::make_shared<std::mutex>();
  Database::Options options;
  options.onStatement = [statements, guard](const QString &sql) {
    std::lock_guard lock(*guard);
    // Leaves out the other statements, so the count below is just that of the store's own reads
    // and deletes.
    if (sql.startsWith(u"SELECT"_s) || sql.startsWith(u"DELETE"_s)) statements->append(sql);
  };
  db_ = openQ7(options);
  // A store of its own on the new database; `store_` still points to the closed one.
  SqliteMessageStore store(db_);
  // Both kinds of conversation are tried because c_legacy also has to find rows whose conversation
  // is NULL, the harder condition to serve from an index.
  for (const QString &id : {u"conv_1"_s, u"c_legacy"_s}) {
    await(store.recent(id));
    await(store.clear(id));
  }
  // One read and one delete for each of the two conversations. A lower number would let the loop
  // below pass with statements unchecked.
  ASSERT_EQ(statements->size(), 4);
  // The statements as they ran, planned by SQLite with their values unbound.
  for (const QString &sql : *statements) {
    const QString plan = test::sqliteCli(dbPath(), u"EXPLAIN QUERY PLAN "_s + sql + u";"_s);
    // In SQLite's plans SCAN means walking the whole table and TEMP B-TREE means a separate sort.
    // With neither, the index both finds the rows and gives them in seq order.
    EXPECT_FALSE(plan.contains(u"SCAN messages"_s)) << sql.toStdString() << "\n" << plan.toStdString();
    EXPECT_FALSE(plan.contains(u"TEMP B-TREE"_s)) << sql.toStdString() << "\n" << plan.toStdString();
    EXPECT_TRUE(plan.contains(u"idx_messages_conv"_s)) << sql.toStdString() << "\n" << plan.toStdString();
  }
}

TEST_F(SqliteMessageStoreTest, UnreadableRowsAreSkippedOneByOne) {
  struct Case {
    QString id;
    QString columns;  // SQL of the row's other columns: role, content, images, tool_calls, attachments, origin
    bool kept;
    QString line;  // the start of its debug line; empty for none
  };
  // A broken images or tool_calls column costs the whole row, because a message without them would
  // say something else. A broken attachments column costs only the attachments. The last case
  // fills its columns with NULL, empty text and an unknown origin, which read as defaults without
  // a debug line.
  const QList<Case> cases{
      {u"ok"_s, u"'user', 'hi', '[]', NULL, '[]', 'chat'"_s, true, {}},
      {u""_s, u"'user', 'hi', '[]', NULL, '[]', 'chat'"_s, false, u"[chat] 聊天记录行缺 id 或 role 认不出，已跳过："_s},
      {u"bad_role"_s, u"'robot', 'hi', '[]', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行缺 id 或 role 认不出，已跳过："_s},
      {u"images_object"_s, u"'user', 'hi', '{}', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：images 列不是 JSON 数组"_s},
      {u"images_number"_s, u"'user', 'hi', '[1]', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：images 里混进了不是对象的东西"_s},
      {u"images_text"_s, u"'user', 'hi', 'no json', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：images 列不是合法的 JSON"_s},
      {u"calls_object"_s, u"'assistant', 'hi', '[]', '{\"id\": 1}', '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：tool_calls 列不是 JSON 数组"_s},
      // Wrong types inside the JSON are format errors too, not a failed read.
      {u"call_id_number"_s, u"'assistant', 'hi', '[]', '[{\"id\": 5, \"name\": \"x\"}]', '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：tool_calls 里的 id 不是文字"_s},
      {u"image_data_list"_s, u"'user', 'hi', '[{\"base64Data\": [\"x\"]}]', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的 JSON 列坏掉了，整行跳过：images 里的 base64Data 不是文字"_s},
      {u"content_blob"_s, u"'user', X'6869', '[]', NULL, '[]', 'chat'"_s, false,
       u"[chat] 聊天记录行的列类型不对，整行跳过：content 列不是文字"_s},
      {u"attachments_broken"_s, u"'user', 'hi', '[]', NULL, 'oops', 'chat'"_s, true,
       u"[chat] 附件列坏掉了，这条消息按没有附件处理："_s},
      {u"lenient"_s, u"'user', NULL, NULL, '', 'null', 'weird'"_s, true, {}},
  };
  QString sql;
  // The seq is the case's position plus one, so the kept messages come back in the order of the
  // table.
  for (int i = 0; i < cases.size(); ++i)
    sql += u"INSERT INTO messages (id, role, content, images, tool_calls, attachments, origin, seq, conversation_id) "
           "VALUES ('%1', %2, %3, 'conv_1');"_s.arg(cases[i].id, cases[i].columns)
               .arg(i + 1);
  test::sqliteCli(dbPath(), sql);

  test::DebugLines debug;
  const QList<ChatMessage> read = await(store_->recent(u"conv_1"_s));
  QStringList kept;
  for (const Case &c : cases)
    if (c.kept) kept.append(c.id);
  EXPECT_EQ(ids(read), kept);
  for (const Case &c : cases) {
    if (c.line.isEmpty()) continue;
    // Cases may share a line: the empty id and the unknown role expect the same one, so it must
    // appear twice.
    const auto sameLine = std::count_if(cases.begin(), cases.end(), [&](const Case &o) { return o.line == c.line; });
    EXPECT_EQ(debug.starting(c.line).size(), sameLine) << c.id.toStdString() << "\n"
                                                       << debug.lines().join(u"\n"_s).toStdString();
  }
  // Ten of the twelve cases name a line. The total catches extra lines that none of the cases
  // names, such as one for a row that reads cleanly.
  EXPECT_EQ(debug.lines().size(), 10) << debug.lines().join(u"\n"_s).toStdString();

  // The last case has the highest seq, so it comes back last. It never set created_at, hence the 0
  // below.
  const ChatMessage &lenient = read.last();
  EXPECT_EQ(lenient.content, u""_s);
  EXPECT_EQ(lenient.createdAt, 0);
  EXPECT_TRUE(lenient.images.isEmpty());
  // Empty text in tool_calls reads as no list at all, not as an empty list.
  EXPECT_FALSE(lenient.toolCalls.has_value());
  EXPECT_TRUE(lenient.attachments.isEmpty());
  EXPECT_EQ(lenient.origin, MessageOrigin::chat);
}

TEST_F(SqliteMessageStoreTest, ImagesAndCallsReadLeniently) {
  test::sqliteCli(dbPath(),
                  uR"(INSERT INTO messages (id, role, images, tool_calls, seq, conversation_id) VALUES
                      ('m', 'assistant', '[{"base64Data": "QQ=="}, {"mimeType": null}]',
                       '[{"arguments": "{\"a\": 1}"}, {"id": "c", "name": "n", "arguments": "oops"}]', 1, 'c');)"_s);
  const QList<ChatMessage> read = await(store_->recent(u"c"_s));
  ASSERT_EQ(read.size(), 1);
  // A missing or null mimeType reads as image/png, and missing data reads as empty text; neither
  // drops the image.
  EXPECT_EQ(read[0].images, (QList<ImagePart>{{u"QQ=="_s, u"image/png"_s}, {u""_s, u"image/png"_s}}));
  ASSERT_TRUE(read[0].toolCalls.has_value());
  // Arguments may be JSON packed in a string: "{\"a\": 1}" is unpacked to an object. Text that
  // doesn't parse becomes an object with the key "__raw", so callers get an object either way. A
  // missing id or name reads as empty.
  EXPECT_EQ(*read[0].toolCalls, (QList<ToolCall>{{u""_s, u""_s, Json{{"a", 1}}},
                                                  {u"c"_s, u"n"_s, Json{{"__raw", "invalid json"}}}}));
}

TEST_F(SqliteMessageStoreTest, AFailedBatchStoresNothing) {
  // The trigger refuses one row by its content, so the batch fails in the middle, after its first
  // message has been inserted.
  test::sqliteCli(dbPath(), u"CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.content = 'bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"_s);
  try {
    await(store_->append({message(u"a"_s, u"ok"_s), message(u"b"_s, u"bad"_s), message(u"c"_s, u"ok"_s)}, u"c1"_s));
    ADD_FAILURE() << "the batch was stored";
  } catch (const DatabaseException &error) {
    EXPECT_EQ(error.message(), u"数据库出错了（refused）"_s);
  }
  // "a" went in before "b" was refused, so zero means the whole batch ran in one transaction and
  // was rolled back.
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages"_s), u"0"_s);
}

// Never suspends: a QCoro task starts when called and this body awaits nothing, so the appends are
// issued by the time the call returns, and the caller may drop the returned task.
QCoro::Task<> appendEach(std::shared_ptr<MessageStore> store, QList<ChatMessage> messages,
                         std::vector<QCoro::Task<>> *tasks) {
  // Issued without awaiting, so all writers' jobs interleave in the queue.
  for (const ChatMessage &m : messages) tasks->push_back(store->append({m}, u"conv"_s));
  co_return;
}

TEST_F(SqliteMessageStoreTest, ManyWritersKeepIssueOrderAndConsecutiveSeq) {
  std::vector<QCoro::Task<>> tasks;
  QStringList issued;
  for (int round = 0; round < 250; ++round) {
    for (int writer = 0; writer < 4; ++writer) {
      const QString id = u"w%1_%2"_s.arg(writer).arg(round, 3, 10, QChar(u'0'));
      issued.append(id);
      // The tasks gather in `tasks`, which keeps them alive until they are awaited below. With 250
      // rounds of 4 writers, 1000 appends are started before the first is awaited.
      appendEach(store_, {message(id, u"x"_s)}, &tasks);
    }
  }
  for (auto &task : tasks) await(task);
  const QList<Json> rows = test::sqliteRows(dbPath(), u"SELECT id, seq FROM messages ORDER BY seq"_s);
  ASSERT_EQ(rows.size(), 1000);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(rows[i]["seq"], i + 1);
    // Row i must hold the i-th id issued: w0_000, w1_000, w2_000, w3_000, then w0_001. Seqs that
    // are merely unique would not be enough.
    EXPECT_EQ(fromStd(rows[i]["id"].get<std::string>()), issued[i]);
  }
}

TEST_F(SqliteMessageStoreTest, CloseWithAppendsQueuedStoresThemAndRefusesLaterOnes) {
  std::vector<QCoro::Task<>> queued;
  for (int i = 0; i < 30; ++i) queued.push_back(store_->append({message(u"m%1"_s.arg(i), u"x"_s)}, u"c"_s));
  // Started but not awaited, so the next append is issued while the 30 are perhaps still waiting.
  // What was queued before the close is carried out; what comes after is refused.
  auto closing = db_->close();
  auto late = store_->append({message(u"late"_s, u"x"_s)}, u"c"_s);
  for (auto &task : queued) await(task);
  await(closing);
  // The refusal shows when the task is awaited, not when append() is called.
  EXPECT_THROW(await(late), DatabaseException);
  EXPECT_THROW(await(store_->recent(u"c"_s)), DatabaseException);
  // Read by SQL from the file, because the store's connection is gone.
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages"_s), u"30"_s);
  db_.reset();
}

// The same fixture under another name, so these tests form their own suite and can use `store_` on
// the same database.
class SqliteConversationStoreTest : public SqliteMessageStoreTest {};

TEST_F(SqliteConversationStoreTest, UpsertRenameRemoveAndTheListOrder) {
  auto conversations = SqliteConversationStore::fromDatabase(db_);
  await(conversations->upsert({u"conv_a"_s, u"甲"_s, 100, 500}));
  await(conversations->upsert({u"conv_b"_s, u"乙"_s, 200, 500}));
  await(conversations->upsert({u"conv_c"_s, u"丙"_s, 300, 900}));
  // Same update time: the larger id first.
  auto list = await(conversations->list());
  QStringList order;
  for (const Conversation &c : list) order.append(c.id);
  EXPECT_EQ(order, (QStringList{u"conv_c"_s, u"conv_b"_s, u"conv_a"_s}));

  // On a known id the title and update time are replaced, but the creation time stays 100 although
  // 999 was passed.
  await(conversations->upsert({u"conv_a"_s, u"甲改"_s, 999, 1000}));
  EXPECT_EQ(await(conversations->get(u"conv_a"_s)), (Conversation{u"conv_a"_s, u"甲改"_s, 100, 1000}));
  // Changes the title alone; the update time stays 1000, so renaming doesn't move a conversation
  // in the list.
  await(conversations->rename(u"conv_a"_s, u"新名字"_s));
  EXPECT_EQ(await(conversations->get(u"conv_a"_s)), (Conversation{u"conv_a"_s, u"新名字"_s, 100, 1000}));

  await(store_->append({message(u"m"_s, u"x"_s)}, u"conv_a"_s));
  await(conversations->remove(u"conv_a"_s));
  EXPECT_EQ(await(conversations->get(u"conv_a"_s)), std::nullopt);
  EXPECT_EQ(value(u"SELECT conversation_id FROM messages"_s), u"conv_a"_s);  // the messages stay
}

TEST_F(SqliteConversationStoreTest, UnreadableRowsAreLeftOut) {
  // Three rows: an empty id, a creation time that is a word, and one with NULLs. Only the last is
  // usable, with an empty title and a creation time of 0.
  test::sqliteCli(dbPath(), u"INSERT INTO conversations VALUES ('', 'no id', 1, 9);"
                            "INSERT INTO conversations VALUES ('conv_t', '时间坏了', 'yesterday', 8);"
                            "INSERT INTO conversations VALUES ('conv_ok', NULL, NULL, 7);"_s);
  auto conversations = SqliteConversationStore::fromDatabase(db_);
  test::DebugLines debug;
  EXPECT_EQ(await(conversations->list()), (QList<Conversation>{{u"conv_ok"_s, u""_s, 0, 7}}));
  // Checked before get() reads the same bad row, so it measures list() alone. The row with the
  // empty id is left out without a line.
  EXPECT_EQ(debug.lines().size(), 1);
  EXPECT_TRUE(debug.lines().value(0).startsWith(u"[chat] 会话行的列类型不对，已跳过：created_at 列不是整数"_s));
  // get() treats a row it can't read like one that doesn't exist.
  EXPECT_EQ(await(conversations->get(u"conv_t"_s)), std::nullopt);
}

}  // namespace
}  // namespace q7
