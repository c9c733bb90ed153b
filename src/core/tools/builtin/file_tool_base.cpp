#include "core/tools/builtin/file_tool_base.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/tools/file_context_ledger.h"
#include "core/util/clock.h"
#include "services/fs/atomic_file.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr QDir::Filters kEveryEntry = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isRegexSyntax(QChar c) {
  static const QString syntax = u"\\^$.*+?()[]{}|/"_s;
  return syntax.contains(c);
}

void appendLiteral(QString &out, QStringView text) {
  for (QChar c : text) {
    if (isRegexSyntax(c)) out += u'\\';
    out += c;
  }
}

}  // namespace

const QStringList &FileToolBase::skippedFolderNames() {
  static const QStringList names = {
      u".git"_s, u".hg"_s,    u".svn"_s,         u".dart_tool"_s,   u".gradle"_s, u".idea"_s,   u".next"_s,
      u".nuxt"_s, u".pub-cache"_s, u".venv"_s,   u".vscode"_s,      u"__pycache__"_s, u"build"_s, u"dist"_s,
      u"node_modules"_s, u"out"_s, u"pods"_s,    u"target"_s,       u"venv"_s};
  return names;
}

QCoro::Task<ToolResult> FileToolBase::guard(Json arguments, Body body, bool write) const {
  const QString raw = requireString(arguments, "path");
  QString path;
  try {
    path = resolver_->resolve(raw);
  } catch (const PathResolveException &e) {
    co_return ToolResult::failure(e.message());
  }
  const std::optional<QString> refusal = write ? policy_->refuseWrite(path) : policy_->refuseRead(path);
  if (refusal) co_return ToolResult::failure(*refusal);
  QCoro::Task<ToolResult> running = body(path);
  ToolResult result = co_await running;
  co_return result;
}

QString FileToolBase::requireRaw(const Json &arguments, const char *key) {
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
  }
  throw ToolInputException(u"缺少必填参数 `"_s + QString::fromUtf8(key) + u"`（要字符串）"_s);
}

QString FileToolBase::siblingHint(const QString &path) {
  const std::optional<QString> parent = parentOf(path);
  if (!parent) return {};
  const QFileInfo folder(*parent);
  if (!folder.exists()) {
    // A dangling link is there, only its target is not: nothing useful to say.
    if (folder.isSymbolicLink()) return {};
    return u"\n（"_s + quoted(*parent) + u" 也不存在。）"_s;
  }
  if (!folder.isDir() || !folder.isReadable()) return {};
  QStringList names;
  QDirIterator entries(*parent, kEveryEntry);
  while (names.size() < kHintEntries && entries.hasNext()) names << baseName(entries.next());
  if (names.isEmpty()) return u"\n（"_s + quoted(*parent) + u" 是空的。）"_s;
  return u"\n"_s + quoted(*parent) + u" 里有："_s + names.join(u"、"_s);
}

std::optional<QString> FileToolBase::writeAtomically(const QString &file, const QByteArray &bytes) {
  QString target = file;
  const QFileInfo info(file);
  if (info.exists()) {
    target = info.canonicalFilePath();
  } else if (info.isSymbolicLink()) {
    target = info.symLinkTarget();  // a write through a dangling link makes its target
  }
  const QString folder = parentOf(target).value_or(u"/"_s);
  const QString stem = (folder == u"/" ? QString() : folder) + u"/."_s + baseName(target) + u".tolvane-"_s;
  const qint64 micros = Clock::instance().nowMicros();
  return writeFileAtomically(target, bytes,
                             [&stem, micros](int attempt) { return stem + QString::number(micros + attempt) + u".tmp"_s; });
}

QString FileToolBase::baseName(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

std::optional<QString> FileToolBase::parentOf(const QString &path) {
  const qsizetype cut = path.lastIndexOf(u'/');
  if (cut <= 0) return std::nullopt;
  return path.left(cut);
}

QString FileToolBase::fingerprintOf(QByteArrayView bytes, qint64 size) { return q7::fileFingerprint(bytes, size); }

QString FileToolBase::fileFingerprint(const QString &file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) throw FileSystemException(in.errorString());
  const qint64 size = in.size();
  const QByteArray head = in.read(kFingerprintBytes);
  if (in.error() != QFileDevice::NoError) throw FileSystemException(in.errorString());
  return fingerprintOf(head, size);
}

void FileToolBase::walkFiles(const QString &root, const std::function<bool(const QString &)> &visit) {
  // An explicit stack of open listings: a deep tree cannot exhaust the
  // worker's stack, and each folder is walked at once, before its next
  // sibling, as a recursive walk would.
  std::vector<std::unique_ptr<QDirIterator>> open;
  open.push_back(std::make_unique<QDirIterator>(root, kEveryEntry));
  qint64 met = 0;
  while (!open.empty()) {
    QDirIterator &listing = *open.back();
    if (!listing.hasNext()) {
      open.pop_back();
      continue;
    }
    if (met >= kWalkLimit) return;
    const QFileInfo entry = listing.nextFileInfo();
    // A link is tested first: isDir and isFile answer for its target.
    if (entry.isSymbolicLink()) continue;
    if (entry.isDir()) {
      const QString folder = entry.filePath();
      if (skippedFolderNames().contains(entry.fileName().toLower()) || insidePosixDeviceTree(folder)) continue;
      open.push_back(std::make_unique<QDirIterator>(folder, kEveryEntry));
    } else if (entry.isFile()) {
      ++met;
      if (!visit(entry.filePath())) return;
    }
  }
}

EcmaRegex FileToolBase::globToRegExp(const QString &pattern) {
  const QString glob = QString(pattern).replace(u'\\', u'/');
  QString out = u"^"_s;
  for (qsizetype i = 0; i < glob.size();) {
    const QChar c = glob[i];
    if (c == u'*' && i + 1 < glob.size() && glob[i + 1] == u'*') {
      if (i + 2 < glob.size() && glob[i + 2] == u'/') {
        out += u"(?:.*/)?"_s;
        i += 3;
      } else {
        out += u".*"_s;
        i += 2;
      }
    } else if (c == u'*') {
      out += u"[^/]*"_s;
      ++i;
    } else if (c == u'?') {
      out += u"[^/]"_s;
      ++i;
    } else if (c == u'{') {
      const qsizetype close = glob.indexOf(u'}', i + 1);
      if (close < 0) {
        appendLiteral(out, u"{");
        ++i;
        continue;
      }
      QStringList pieces;
      for (const QString &piece : glob.mid(i + 1, close - i - 1).split(u',')) {
        QString literal;
        appendLiteral(literal, piece);
        pieces << literal;
      }
      out += u"(?:"_s + pieces.join(u'|') + u')';
      i = close + 1;
    } else {
      appendLiteral(out, QStringView(&c, 1));
      ++i;
    }
  }
  out += u'$';
  return EcmaRegex(out, u"i");
}

bool FileToolBase::looksBinary(QByteArrayView bytes) {
  const QByteArrayView probe = bytes.first(std::min(bytes.size(), kBinaryProbeBytes));
  return std::find(probe.begin(), probe.end(), '\0') != probe.end();
}

QString FileToolBase::relativeTo(const QString &root, const QString &path) {
  QStringView rest(path);
  if (rest.startsWith(root)) rest = rest.mid(root.size());
  while (rest.startsWith(u'/')) rest = rest.mid(1);
  return rest.toString();
}

QList<QStringView> FileToolBase::splitLines(QStringView text) {
  QList<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

}  // namespace q7
