/*
 * Puts a Chinese clause to an errno value and, where wanted, the system's own words in brackets
 * behind it. Both forms of errnoClause look the value up in one table and fall back to a general
 * clause; withSystemText alone adds the brackets.
 */
#include "core/util/errno_clause.h"

#include <cerrno>
#include <optional>
#include <system_error>

namespace q7 {

namespace {

std::optional<QString> knownClause(int error) {
  switch (error) {
    case ENOSPC: return QStringLiteral("磁盘满了");
    case EDQUOT: return QStringLiteral("磁盘配额用完了");
    case EROFS: return QStringLiteral("所在的磁盘是只读的");
    case EACCES:
    case EPERM: return QStringLiteral("没有权限");
    case EISDIR: return QStringLiteral("同名的是一个文件夹");
    case ENOTDIR: return QStringLiteral("路径中有一段不是文件夹");
    case ENOENT: return QStringLiteral("所在的文件夹不见了");
    case ENAMETOOLONG: return QStringLiteral("路径太长");
    case EIO: return QStringLiteral("磁盘读写出错");
    case EMFILE:
    case ENFILE: return QStringLiteral("同时打开的文件太多");
    case ENOMEM: return QStringLiteral("内存不够");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("文件正被占用");
    case ELOOP: return QStringLiteral("路径里的链接绕成了圈");
    case EEXIST: return QStringLiteral("同名的文件已经有了");
    case EFBIG: return QStringLiteral("文件超过了这个磁盘允许的大小");
    default: return std::nullopt;
  }
}

}  // namespace

QString errnoText(int error) { return QString::fromLocal8Bit(std::generic_category().message(error)); }

QString errnoClause(int error) {
  // A known value returns the bare clause; the system's text is added only for an unknown one.
  if (std::optional<QString> known = knownClause(error)) return *known;
  return withSystemText(QStringLiteral("系统出错了"), errnoText(error));
}

QString errnoClause(int error, QStringView call) {
  // The call name and colon keep the bracket text from being empty, so this form shows brackets
  // for known values too.
  return withSystemText(knownClause(error).value_or(QStringLiteral("系统出错了")),
                        call.toString() + QStringLiteral(": ") + errnoText(error));
}

QString withSystemText(const QString &clause, const QString &systemText) {
  const QString kept = systemText.trimmed();
  if (kept.isEmpty()) return clause;
  return clause + QStringLiteral("（") + kept + QStringLiteral("）");
}

}  // namespace q7
