#pragma once
// What a statement binds to its "?" placeholders. Every value from outside
// reaches SQLite as a bound value, never as SQL text.

#include <QByteArray>
#include <QList>
#include <QString>

#include <concepts>
#include <optional>
#include <variant>

namespace q7 {

class SqlValue {
 public:
  using Variant = std::variant<std::monostate, qint64, double, QString, QByteArray>;

  SqlValue() = default;  // NULL
  SqlValue(std::nullptr_t) {}
  SqlValue(std::nullopt_t) {}
  template <std::integral T>
  SqlValue(T value) : value_(static_cast<qint64>(value)) {}
  template <std::floating_point T>
  SqlValue(T value) : value_(static_cast<double>(value)) {}
  SqlValue(QString text) : value_(std::move(text)) {}
  // A blob, kept apart from text so that bytes are never taken for UTF-8.
  SqlValue(QByteArray blob) : value_(std::move(blob)) {}
  template <typename T>
  SqlValue(const std::optional<T> &value) {
    if (value) *this = SqlValue(*value);
  }

  const Variant &value() const { return value_; }

 private:
  Variant value_;
};

using SqlArgs = QList<SqlValue>;

struct SqlStatement {
  QString sql;
  SqlArgs args;
};

// What a writing statement did.
struct SqlChange {
  qint64 changes = 0;
  qint64 lastInsertRowId = 0;
};

}  // namespace q7
