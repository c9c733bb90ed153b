/*
 * Reads loosely typed QVariant replies as C++ values. The stored type is checked before any
 * conversion, because QVariant's own conversions would quietly turn a text like "12" into a
 * number. Readers that take a name put it into the DesktopReplyError they throw for a foreign
 * shape; the as... readers answer none and leave the verdict to the caller. No state is shared.
 */
#include "core/desktop/desktop_values.h"

#include <cmath>
#include <limits>

namespace q7::desktop_value {

namespace {

QString shapeError(QStringView what, const QVariant &value, QStringView expected) {
  return QStringLiteral("desktop reply: \"%1\" is %2, not %3").arg(what, QString::fromUtf8(value.typeName()), expected);
}

qint64 truncated(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it and above -2^63
  // truncates into range.
  constexpr double limit = 9223372036854775808.0;
  // Casting a double outside the range is undefined behaviour, so both ends are cut off before the
  // cast.
  if (value >= limit) return std::numeric_limits<qint64>::max();
  if (value <= -limit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(value);
}

}  // namespace

bool isNull(const QVariant &value) {
  return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

// A boolean is not in the list, so toNumber() refuses true instead of reading it as 1.
bool isNumber(const QVariant &value) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// Doubles take their own path because toLongLong() would round them: 2.7 must give 2, not 3.
qint64 toNumber(const QVariant &value, QStringView what) {
  if (isNull(value)) return 0;
  switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return truncated(value.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
      // 2^63 is one above the signed maximum and comes back as that maximum instead of turning
      // negative.
      const qulonglong unsignedValue = value.toULongLong();
      constexpr auto max = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
      return unsignedValue > max ? std::numeric_limits<qint64>::max() : static_cast<qint64>(unsignedValue);
    }
    default:
      break;
  }
  // The types that get this far all fit in 64 signed bits.
  if (isNumber(value)) return value.toLongLong();
  throw DesktopReplyError(shapeError(what, value, u"a number"));
}

bool toFlag(const QVariant &value) {
  return value.metaType().id() == QMetaType::Bool && value.toBool();
}

QString toText(const QVariant &value, QStringView what) {
  return toOptionalText(value, what).value_or(QString());
}

// An absent text is none while an empty one is a value; toText() folds the two together.
std::optional<QString> toOptionalText(const QVariant &value, QStringView what) {
  if (isNull(value)) return std::nullopt;
  if (value.metaType().id() == QMetaType::QString) return value.toString();
  throw DesktopReplyError(shapeError(what, value, u"a text"));
}

QVariantMap toMap(const QVariant &value, QStringView what) {
  if (auto map = asMap(value)) return *map;
  throw DesktopReplyError(shapeError(what, value, u"a map"));
}

std::optional<QVariantList> asList(const QVariant &value) {
  if (value.metaType().id() == QMetaType::QVariantList) return value.toList();
  return std::nullopt;
}

std::optional<QVariantMap> asMap(const QVariant &value) {
  if (value.metaType().id() == QMetaType::QVariantMap) return value.toMap();
  return std::nullopt;
}

std::optional<QByteArray> asBytes(const QVariant &value) {
  if (value.metaType().id() == QMetaType::QByteArray) return value.toByteArray();
  return std::nullopt;
}

}  // namespace q7::desktop_value
