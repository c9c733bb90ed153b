#include "core/code/file_policy.h"

#include <QList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr int kRealizeSteps = 64;

// Device trees of a POSIX system: reading or writing there is not file work.
const QStringList kPosixDeviceTrees = {u"/dev"_s, u"/proc"_s, u"/sys"_s};

bool isSeparator(QChar c) { return c == u'\\' || c == u'/'; }

QString trimTrailingSeparators(QString text) {
  while (text.size() > 1 && isSeparator(text.back())) {
    if (text.size() == 3 && startsWithDrive(text)) break;
    text.chop(1);
  }
  return text;
}

QString quoted(const QString &text) { return u'`' + text + u'`'; }

QString deviceRefusal(const QString &path) { return quoted(path) + u" 是设备路径，不是普通文件，我不碰。"_s; }

}  // namespace

bool isSameOrInside(const QString &path, const QString &root) {
  QString p = trimTrailingSeparators(path);
  QString r = trimTrailingSeparators(root);
  if (r.isEmpty()) return false;
  QChar separator = u'/';
  if (r.contains(u'\\') || startsWithDrive(r)) {
    p = p.toLower();
    r = r.toLower();
    separator = u'\\';
  }
  if (p == r) return true;
  return p.startsWith(r.endsWith(separator) ? r : r + separator);
}

bool insidePosixDeviceTree(const QString &path) {
  return std::any_of(kPosixDeviceTrees.cbegin(), kPosixDeviceTrees.cend(),
                     [&path](const QString &tree) { return isSameOrInside(path, tree); });
}

FilePolicy FilePolicy::standard(const Environment &env, PathStyle style, DiskProbe probe) {
  QStringList roots;
  if (style == PathStyle::posix) {
    roots = {u"/bin"_s, u"/boot"_s, u"/etc"_s, u"/lib"_s, u"/lib64"_s, u"/sbin"_s, u"/usr"_s};
  } else {
    for (const auto name :
         {u"SystemRoot", u"windir", u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramW6432", u"ProgramData"}) {
      const auto value = lookupEnv(env, QStringView(name));
      if (value && !value->isEmpty()) roots << *value;
    }
    if (roots.isEmpty()) roots = {u"C:\\Windows"_s, u"C:\\Program Files"_s, u"C:\\ProgramData"_s};
  }
  return FilePolicy(roots, style, std::move(probe));
}

std::optional<QString> FilePolicy::shapeProblem(const QString &path, bool checkStreams) const {
  if (style_ == PathStyle::posix) {
    if (insidePosixDeviceTree(path)) return deviceRefusal(path);
    return std::nullopt;
  }
  if (path.startsWith(u"\\\\.\\")) return deviceRefusal(path);
  if (checkStreams) {
    const QString plain = path.startsWith(u"\\\\?\\") ? path.mid(4) : path;
    if (plain.indexOf(u':', 2) >= 0) {
      return quoted(path) +
             u" 带冒号，这是 NTFS 的备用数据流（ADS）——写进去的内容用户在资源管理器里看不到、也删不掉，不写。"_s;
    }
  }
  return std::nullopt;
}

std::optional<QString> FilePolicy::refuseDevice(const QString &path, const QString &real) const {
  // A link may lead into a device tree: ~/env -> /proc/self/environ reads
  // like a file name in the home folder.
  if (style_ == PathStyle::posix && insidePosixDeviceTree(real)) return deviceRefusal(path);
  return std::nullopt;
}

QString linkLoopRefusal(const QString &path) {
  return quoted(path) + u" 的符号链接绕成了一个圈，最后指不到任何文件或目录——这个路径解析不出来，我不碰。"_s;
}

std::optional<QString> FilePolicy::refuseRead(const QString &path) const {
  if (auto problem = shapeProblem(path, false)) return problem;
  const std::optional<QString> real = realizeOnDisk(path);
  if (!real) return linkLoopRefusal(path);
  return refuseDevice(path, *real);
}

std::optional<QString> FilePolicy::refuseWrite(const QString &path) const {
  if (auto problem = shapeProblem(path, true)) return problem;
  const std::optional<QString> real = realizeOnDisk(path);
  if (!real) return linkLoopRefusal(path);
  if (auto problem = refuseDevice(path, *real)) return problem;
  for (const QString &root : protectedRoots_) {
    const QString realRoot = realizeOnDisk(root).value_or(root);
    if (!realRoot.isEmpty() && isSameOrInside(*real, realRoot)) {
      return quoted(path) + u" 在系统目录 "_s + quoted(realRoot) +
             u" 里面，我不会往里写东西。换个位置——用户自己的桌面、文档、或者项目目录都行。"_s;
    }
  }
  return std::nullopt;
}

std::optional<QString> FilePolicy::realizeOnDisk(const QString &path) const {
  return q7::realizeOnDisk(path, probe_);
}

std::optional<QString> realizeOnDisk(const QString &path, const DiskProbe &probe) {
  QString current = path;
  QStringList missing;  // last name first
  QStringList followed;  // the dangling links met, to see a loop close
  for (int step = 0; step < kRealizeSteps; ++step) {
    const DiskEntry entry = probe(current);
    if (entry.kind == DiskEntry::Kind::found) {
      QString out = entry.path;
      const QChar separator = out.contains(u'\\') ? u'\\' : u'/';
      for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        if (!out.endsWith(separator)) out += separator;
        out += *it;
      }
      return out;
    }
    if (entry.kind == DiskEntry::Kind::danglingLink && !entry.path.isEmpty()) {
      // A write through the link creates its target: judge the target.
      if (followed.contains(current)) return std::nullopt;
      followed << current;
      current = entry.path;
      continue;
    }
    const qsizetype cut = std::max(current.lastIndexOf(u'\\'), current.lastIndexOf(u'/'));
    if (cut <= 0) break;
    if (cut == 2 && startsWithDrive(current)) break;
    const QString name = current.mid(cut + 1);
    if (!name.isEmpty()) missing << name;
    current = current.left(cut);
  }
  return path;
}

}  // namespace q7
