#pragma once

#include <QCoro/QCoroTask>

#include "services/storage/database.h"

namespace q7 {

class SqliteReminderStore {
 public:
  static QCoro::Task<> createSchema(SqlRunner &db);
};

}  // namespace q7
