/*
 * Lists the process environment as name and value pairs, finds a name in such a list, and expands
 * percent references in a text. The expansion does not touch a list: its caller passes the
 * function that maps a name to a value.
 */
#include "core/util/environment.h"

#include <QProcessEnvironment>

namespace q7 {

std::optional<QString> lookupEnv(const Environment &env, QStringView name) {
  for (const auto &[key, value] : env) {
    if (key == name) return value;
  }
  // A separate pass, so an exact match further down the list beats an earlier one that differs in
  // case.
  const QString lower = name.toString().toLower();
  for (const auto &[key, value] : env) {
    if (key.toLower() == lower) return value;
  }
  return std::nullopt;
}

Environment processEnvironment() {
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  Environment env;
  for (const QString &key : system.keys()) env.emplace_back(key, system.value(key));
  return env;
}

QString replacePercentReferences(const QString &text,
                                 const std::function<std::optional<QString>(const QString &name)> &value) {
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(u'%', i);
    const qsizetype close = open < 0 ? -1 : text.indexOf(u'%', open + 1);
    if (close < 0) {
      out += text.mid(i);
      break;
    }
    if (close == open + 1) {
      // "%%" holds no name; the second sign may open the next reference.
      out += text.mid(i, close - i);
      // For "%%A%" this copies one sign and then reads "%A%" as a reference.
      i = close;
      continue;
    }
    const QString name = text.mid(open + 1, close - open - 1);
    const auto replacement = value(name);
    out += text.mid(i, open - i) + (replacement ? *replacement : text.mid(open, close - open + 1));
    i = close + 1;
  }
  return out;
}

}  // namespace q7
