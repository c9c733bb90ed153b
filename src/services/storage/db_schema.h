#pragma once
// The shape of "q7.db": the create step of a new file and the upgrade steps
// that bring an older file to the current version. Each store owns the
// create step of its own table; this only orders them.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "services/storage/database.h"

namespace q7 {

class DbSchema {
 public:
  static constexpr int kVersion = 6;

  // Memories, messages, reminders, conversations, in this order.
  static QCoro::Task<> createAll(SqlRunner &db);
  // Applies every step above oldVersion; safe to run again on a partly
  // upgraded file.
  static QCoro::Task<> upgrade(SqlRunner &db, int oldVersion, int newVersion);

  // Whether the table messages has the column.
  static QCoro::Task<bool> hasColumn(SqlRunner &db, QString column);
  // Adds the column to messages unless it is there. Both names must be plain
  // SQL words: they become part of the statement's text.
  static QCoro::Task<> addColumnIfMissing(SqlRunner &db, QString column, QString type);

  // Opens the file at kVersion, creating its folder first unless the path
  // is ":memory:". Errors of the open or the migration are thrown.
  static QCoro::Task<std::shared_ptr<Database>> open(QString path, Database::Options options = {});

  struct Checked {
    std::shared_ptr<Database> db;
    // Where the damaged file now lies, when one had to be set aside.
    std::optional<QString> setAside;
    QString damage;  // what SQLite found wrong with it
  };
  // Opens the data file like open, creating a new one for its owner alone.
  // When the run that had it open last did not end with closedCleanly, the
  // whole file is checked first. A file SQLite finds damaged (the check
  // reports anything but "ok", or the open fails as corrupt or no database
  // at all) is renamed, with its journal files, to
  // "<name>.damaged-<yyyyMMdd-HHmmss>" (never deleted), and a new file takes
  // its place. Throws when it can be neither used nor set aside whole.
  static QCoro::Task<Checked> openChecked(QString path);
  // Called once the file opened by openChecked was closed without error:
  // the next openChecked skips the whole-file check. Touches the disk.
  static void closedCleanly(const QString &path);
  // The marker that lies beside the file while a run has it open; the clean
  // end of the run removes it, so one found at the start says the last run
  // ended midway.
  static QString runningMarker(const QString &path);
};

}  // namespace q7
