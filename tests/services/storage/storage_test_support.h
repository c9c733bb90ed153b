#pragma once
// Real SQLite files for the store tests: fixtures written as SQL text and
// turned into files by the sqlite3 command-line program, which also reads
// back what the stores wrote.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

#include "core/util/json.h"
#include "services/storage/database.h"
#include "services/storage/db_schema.h"
#include "support/outside_programs.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7::test {

// Runs sql through "sqlite3 [options] path"; its standard output. A failed
// run fails the test.
inline QString sqliteCli(const QString &path, const QString &sql, const QStringList &options = {}) {
  QProcess process;
  process.start(test::outsideProgram(QStringLiteral("sqlite3")), QStringList(options) << QStringLiteral("-bail") << path);
  if (!process.waitForStarted(10'000)) {
    ADD_FAILURE() << "sqlite3 did not start: " << process.errorString().toStdString();
    return {};
  }
  process.write(sql.toUtf8());
  process.closeWriteChannel();
  process.waitForFinished(60'000);
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitCode(), 0) << err.toStdString() << "\n" << sql.toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The rows of a query as JSON objects (sqlite3 -json).
inline QList<Json> sqliteRows(const QString &path, const QString &query) {
  const QString out = sqliteCli(path, query, {QStringLiteral("-json")}).trimmed();
  QList<Json> rows;
  if (out.isEmpty()) return rows;
  const std::optional<Json> parsed = parseJson(out);
  EXPECT_TRUE(parsed && parsed->is_array()) << out.toStdString();
  if (parsed && parsed->is_array())
    for (const Json &row : *parsed) rows.append(row);
  return rows;
}

// The permission bits of a file or folder, -1 when there is none.
inline int modeOf(const QString &path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// A q7.db of schema 5 with enough messages to fill well over a hundred
// pages, written by the sqlite3 program and fully checkpointed.
inline void writeBusyDatabase(const QString &path) {
  sqliteCli(path, QStringLiteral(
      "PRAGMA user_version = 5;"
      "CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT, subject TEXT, tags TEXT,"
      " importance INTEGER, created_at INTEGER, updated_at INTEGER, last_used_at INTEGER, use_count INTEGER);"
      "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER, reasoning TEXT,"
      " images TEXT, attachments TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT, origin TEXT,"
      " seq INTEGER, conversation_id TEXT);"
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER, updated_at INTEGER);"
      "CREATE TABLE reminders (id TEXT PRIMARY KEY, fire_at INTEGER, message TEXT, source_text TEXT, kind TEXT,"
      " state TEXT, created_at INTEGER, fired_at INTEGER, message_id TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
      " INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, conversation_id)"
      " SELECT 'msg_' || i, 'user', printf('%.*c', 900, 'x') || i, i, '[]', '[]', 'chat', i, 'conv_1' FROM n;"));
}

// Overwrites the given pages (counted from 1) with bytes no page can hold.
inline void damagePages(const QString &path, const QList<int> &pages, int pageSize = 4096) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  for (int page : pages) {
    ASSERT_LT(qint64(page) * pageSize, file.size()) << "the file has no page " << page;
    ASSERT_TRUE(file.seek(qint64(page - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(pageSize, '\xa5')), pageSize);
  }
}

// Overwrites the record header of the first row in the leftmost leaf page
// of the table. The pages stay well formed, so SQLite opens and counts the
// table without an error, and only a whole-file check finds the damage, as
// a row of its answer.
inline void damageRecordHeader(const QString &path, const QString &table) {
  const int root = sqliteCli(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(table))
                       .trimmed()
                       .toInt();
  ASSERT_GT(root, 0) << "no table " << table.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const auto u8 = [&bytes](qint64 at) { return static_cast<unsigned char>(bytes.at(at)); };
  const auto u16 = [&u8](qint64 at) { return (u8(at) << 8) | u8(at + 1); };
  const qint64 pageSize = u16(16) == 1 ? 65536 : u16(16);
  qint64 page = root;
  for (;;) {
    const qint64 start = (page - 1) * pageSize + (page == 1 ? 100 : 0);
    ASSERT_LT(start, bytes.size());
    if (u8(start) == 0x0d) {  // table leaf
      ASSERT_GT(u16(start + 3), 0) << "an empty table";
      qint64 at = (page - 1) * pageSize + u16(start + 8);
      for (int varint = 0; varint < 2; ++varint)  // payload size, row id
        while (u8(at++) & 0x80) {}
      bytes.replace(at, 4, QByteArray(4, '\x7f'));
      break;
    }
    ASSERT_EQ(u8(start), 0x05) << "not a table page";  // interior: go down the leftmost child
    const qint64 cell = (page - 1) * pageSize + u16(start + 12);
    page = (qint64(u8(cell)) << 24) | (u8(cell + 1) << 16) | (u8(cell + 2) << 8) | u8(cell + 3);
  }
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Leaves the file as a run that ended midway does, so the next open checks
// it whole.
inline void markRunEndedMidway(const QString &path) {
  QFile marker(DbSchema::runningMarker(path));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
}

inline QByteArray fileBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The single value a query gives, as text.
inline QString sqliteValue(const QString &path, const QString &query) {
  return sqliteCli(path, query).trimmed();
}

inline QString fixtureSql(const QString &name) {
  QFile file(test::fixturePath(QStringLiteral("storage/") + name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// Collects the debug output while it lives.
class DebugLines {
 public:
  DebugLines() {
    lines_().clear();
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines_().append(text); });
  }
  ~DebugLines() { qInstallMessageHandler(previous_); }
  DebugLines(const DebugLines &) = delete;
  DebugLines &operator=(const DebugLines &) = delete;

  const QStringList &lines() const { return lines_(); }
  // The lines that start with prefix.
  QStringList starting(const QString &prefix) const {
    QStringList found;
    for (const QString &line : lines_())
      if (line.startsWith(prefix)) found.append(line);
    return found;
  }

 private:
  static QStringList &lines_() {
    static QStringList lines;
    return lines;
  }
  QtMessageHandler previous_;
};

// A temporary folder with the path of a database file inside it.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString dbPath() const { return dir_.filePath(QStringLiteral("q7.db")); }
  QString filePath(const QString &name) const { return dir_.filePath(name); }

  // The file made from SQL text by the sqlite3 program.
  void makeFile(const QString &sql) { sqliteCli(dbPath(), sql); }

  std::shared_ptr<Database> openQ7(Database::Options options = {}) {
    return await(DbSchema::open(dbPath(), std::move(options)));
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace q7::test
