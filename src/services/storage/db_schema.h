#pragma once
// The shape of "q7.db": the create step of a new file and the upgrade steps
// that bring an older file to the current version. Each store owns the
// create step of its own table; this only orders them.
//
// `DbSchema` (version 6: messages gained `cut`, 1 for an answer stored while it
// was written and never finished) opens "q7.db": inside one exclusive
// transaction the version is read again, then `createAll` or `upgrade` runs,
// then the version is stamped; a failure rolls everything back and reaches the
// caller. Each store owns the create step of its table. The runtime opens
// through `openChecked`, which leaves "q7.db.in-use" beside the file while it
// is open (made durable first; `closedCleanly`, called by `Q7Runtime::dispose`
// once the connection closed without error, removes it). Only a start that
// finds the marker, so after a run that ended midway, runs a `PRAGMA
// quick_check` on a connection of its own (before the switch to WAL writes
// anything; no checkpoint at its close, so a left log stays as it is): its
// error or any row but "ok" marks a damaged file, as do SQLite's corrupt or
// not-a-database errors on every open. A damaged file is renamed with its log
// and rollback journal to "q7.db.damaged-<yyyyMMdd-HHmmss>" (never deleted;
// when the file or a journal cannot move, what moved is put back and the boot
// fails; the shared-memory index, rebuilt from the log, may be dropped) and
// replaced by a new one; `Q7Runtime::databaseNotice` says where it lies, and
// the chat's first load shows that sentence in its banner.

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
