#pragma once
// GoogleTest printers for Qt types, so a failed comparison shows text, not
// bytes. Included into every test file by the build.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *out) { *out << "b\"" << bytes.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out) {
  *out << '[';
  for (qsizetype i = 0; i < list.size(); ++i) *out << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
  *out << ']';
}
