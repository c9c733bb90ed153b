/*
 * Looks up one name in a JSON row or object and sorts the outcome three ways: absent or null gives
 * nothing, the expected type gives its value, and another type throws a RowFormatError that names
 * the column.
 */
#include "services/storage/row_reader.h"

namespace q7 {

using namespace Qt::StringLiterals;

std::optional<QString> textColumn(const Json &row, const char *column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw RowFormatError(u"%1 列不是文字"_s.arg(QString::fromUtf8(column)));
  return fromStd(it->get<std::string>());
}

std::optional<qint64> integerColumn(const Json &row, const char *column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return std::nullopt;
  // A real number fails this test even when it is whole: 3.0 throws instead of becoming 3.
  if (!it->is_number_integer()) throw RowFormatError(u"%1 列不是整数"_s.arg(QString::fromUtf8(column)));
  return it->get<qint64>();
}

std::optional<QString> textMember(const Json &object, const char *key, const char *column) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw RowFormatError(u"%1 里的 %2 不是文字"_s.arg(QString::fromUtf8(column), QString::fromUtf8(key)));
  return fromStd(it->get<std::string>());
}

}  // namespace q7
