#pragma once
// Reading the values of desktop channel replies. A number is an integer or
// a double truncated toward zero (missing or null reads 0); a flag is true
// only for the boolean true; a missing or null text reads empty. A value of
// another shape than the reader expects (a text where a number belongs) is a
// malformed reply and fails the call with DesktopReplyError.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "core/util/errors.h"

namespace q7 {

Q7_DECLARE_ERROR(DesktopReplyError);

namespace desktop_value {

// Null on the wire: an invalid QVariant or a null pointer.
bool isNull(const QVariant &value);
bool isNumber(const QVariant &value);

// NaN reads 0; infinities and doubles beyond the 64-bit range clamp to it.
qint64 toNumber(const QVariant &value, QStringView what);
bool toFlag(const QVariant &value);
QString toText(const QVariant &value, QStringView what);
std::optional<QString> toOptionalText(const QVariant &value, QStringView what);

// The reply as a map; anything else fails (null too: callers that allow
// none check for it first).
QVariantMap toMap(const QVariant &value, QStringView what);
// The value when it is a list, else none (callers decide whether that means
// empty or a failure).
std::optional<QVariantList> asList(const QVariant &value);
std::optional<QVariantMap> asMap(const QVariant &value);
std::optional<QByteArray> asBytes(const QVariant &value);

inline qint64 number(const QVariantMap &map, const QString &key) { return toNumber(map.value(key), key); }
inline bool flag(const QVariantMap &map, const QString &key) { return toFlag(map.value(key)); }
inline QString text(const QVariantMap &map, const QString &key) { return toText(map.value(key), key); }

}  // namespace desktop_value
}  // namespace q7
