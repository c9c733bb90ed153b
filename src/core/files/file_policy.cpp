#include "core/files/file_policy.h"

#include <QList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr int kRealizeSteps = 64;
constexpr int kRealizeAttempts = 4;
// The kernel follows at most this many links while it resolves one path.
constexpr qsizetype kSystemLinkLimit = 40;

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

QString unresolvableRefusal(const QString &path, Unresolvable why) {
  switch (why) {
    case Unresolvable::linkLoop:
      return linkLoopRefusal(path);
    case Unresolvable::tooManyLinks:
      return quoted(path) + u" 要经过的符号链接一层套一层，超过了系统允许的 40 层——系统自己都打不开这个路径，我也不碰。"_s;
    case Unresolvable::moving:
      return quoted(path) + u" 在判断的那一刻一直在变（符号链接指向的东西一会儿有一会儿没有），判断不了它最后落在哪里，这次没碰。"
                            u"过一会儿再试；还这样就告诉用户。"_s;
    case Unresolvable::tooDeep:
      break;
  }
  return quoted(path) + u" 底下还不存在的层级太多（超过 "_s + QString::number(kRealizeSteps) +
         u" 层），判断不了它最后落在哪里，我不碰。"_s;
}

std::optional<QString> FilePolicy::refuseRead(const QString &path) const {
  if (auto problem = shapeProblem(path, false)) return problem;
  const RealizedPath real = realizePath(path);
  if (real.problem) return unresolvableRefusal(path, *real.problem);
  return refuseDevice(path, real.path);
}

std::optional<QString> FilePolicy::refuseWrite(const QString &path) const {
  if (auto problem = shapeProblem(path, true)) return problem;
  const RealizedPath real = realizePath(path);
  if (real.problem) return unresolvableRefusal(path, *real.problem);
  if (auto problem = refuseDevice(path, real.path)) return problem;
  for (const QString &root : protectedRoots_) {
    const QString realRoot = realizeOnDisk(root).value_or(root);
    if (!realRoot.isEmpty() && isSameOrInside(real.path, realRoot)) {
      return quoted(path) + u" 在系统目录 "_s + quoted(realRoot) +
             u" 里面，我不会往里写东西。换个位置——用户自己的桌面、文档、或者项目目录都行。"_s;
    }
  }
  return std::nullopt;
}

std::optional<QString> FilePolicy::realizeOnDisk(const QString &path) const {
  return q7::realizeOnDisk(path, probe_);
}

RealizedPath FilePolicy::realizePath(const QString &path) const { return q7::realizePath(path, probe_); }

std::optional<QString> realizeOnDisk(const QString &path, const DiskProbe &probe) {
  RealizedPath real = realizePath(path, probe);
  if (real.problem) return std::nullopt;
  return std::move(real.path);
}

namespace {

// One walk; nothing when a target appeared while it was followed, so the
// walk must begin again.
std::optional<RealizedPath> realizeOnce(const QString &path, const DiskProbe &probe);

}  // namespace

RealizedPath realizePath(const QString &path, const DiskProbe &probe) {
  // A dangling link whose target another program makes meanwhile is no
  // chain too long to open: the walk begins again, a few times.
  for (int attempt = 0; attempt < kRealizeAttempts; ++attempt) {
    if (std::optional<RealizedPath> real = realizeOnce(path, probe)) return *real;
  }
  return {{}, Unresolvable::moving};
}

namespace {

std::optional<RealizedPath> realizeOnce(const QString &path, const DiskProbe &probe) {
  QString current = path;
  QStringList missing;  // last name first
  QStringList followed;  // the dangling links met, to see a loop close
  bool justFollowed = false;
  // Each turn follows a link, cuts a name or ends: the limits end the walk.
  for (;;) {
    const DiskEntry entry = probe(current);
    if (entry.kind == DiskEntry::Kind::found && !entry.path.isEmpty()) {
      // A link whose target is there looked dangling either because the
      // system gave up on the chain (too many links for it to open) or
      // because the target was made a moment ago: the link asked again
      // tells which.
      if (justFollowed) {
        if (probe(followed.last()).kind == DiskEntry::Kind::found) return std::nullopt;
        return RealizedPath{{}, Unresolvable::tooManyLinks};
      }
      QString out = entry.path;
      const QChar separator = out.contains(u'\\') ? u'\\' : u'/';
      for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        if (!out.endsWith(separator)) out += separator;
        out += *it;
      }
      return RealizedPath{out, {}};
    }
    justFollowed = entry.kind == DiskEntry::Kind::danglingLink && !entry.path.isEmpty();
    if (justFollowed) {
      // A write through the link creates its target: judge the target.
      if (followed.contains(current)) return RealizedPath{{}, Unresolvable::linkLoop};
      followed << current;
      if (followed.size() > kSystemLinkLimit) return RealizedPath{{}, Unresolvable::tooManyLinks};
      current = entry.path;
      continue;
    }
    const qsizetype cut = std::max(current.lastIndexOf(u'\\'), current.lastIndexOf(u'/'));
    if (cut <= 0) return RealizedPath{path, {}};
    if (cut == 2 && startsWithDrive(current)) return RealizedPath{path, {}};
    const QString name = current.mid(cut + 1);
    if (!name.isEmpty()) missing << name;
    if (missing.size() > kRealizeSteps) return RealizedPath{{}, Unresolvable::tooDeep};
    current = current.left(cut);
  }
}

}  // namespace

}  // namespace q7
