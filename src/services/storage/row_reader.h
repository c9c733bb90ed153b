#pragma once
// Reading the columns of a row that another build or tool may have written:
// missing and NULL are "none", a value of another type is a RowFormatError
// that the store turns into a skipped row.

#include <QString>

#include <optional>

#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

Q7_DECLARE_ERROR(RowFormatError);

// The text of the column; none when missing or NULL.
std::optional<QString> textColumn(const Json &row, const char *column);
// The integer of the column; none when missing or NULL.
std::optional<qint64> integerColumn(const Json &row, const char *column);

// A text member of a JSON object held in a column; none when missing or null.
std::optional<QString> textMember(const Json &object, const char *key, const char *column);

}  // namespace q7
