#pragma once
// Where writes made temporary files, kept in a list in the data folder. A
// write killed between making its temporary and the rename leaves it behind
// (as large as the file written); the next write of the same file removes
// it, but a file never written again would keep it for ever. The folder is
// listed before the temporary is made, so a start after a kill finds it,
// and a start removes the leftovers there and nowhere else.
//
// The list lives in the data folder, where the model's file tools may
// write too: a folder it names is swept only when the write policy lets
// the model write there anyway, so a list that names a system folder
// removes nothing of it.

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

#include "core/files/file_policy.h"

namespace q7 {

class TemporaryFolderList : public std::enable_shared_from_this<TemporaryFolderList> {
 public:
  TemporaryFolderList(QString listFile, std::shared_ptr<const FilePolicy> policy)
      : listFile_(std::move(listFile)), policy_(std::move(policy)) {}

  const QString &listFile() const { return listFile_; }

  // Lists `folder` (once per run) before a temporary is made there: one
  // line appended at once, so a kill right after still finds it listed.
  // Any thread; blocking.
  void note(const QString &folder);
  // Makes this list the one every write of this process tells; it stops
  // telling once the list is gone.
  void install();

  // Removes the temporaries killed writes left in every folder listed
  // that the write policy allows (removeLeftoverTemporaries: of the exact
  // form, unlocked, five minutes old; a folder now reached through a link
  // is not entered), then keeps listed only the allowed folders that still
  // hold one (young, or in use) and those noted meanwhile. Gives how many were removed. Blocking: on a
  // worker, never the event loop.
  int sweep();

 private:
  void rewrite(const QSet<QString> &folders);

  QString listFile_;
  std::shared_ptr<const FilePolicy> policy_;
  std::mutex lock_;
  QSet<QString> noted_;  // this run's folders, all of them in the file
};

}  // namespace q7
