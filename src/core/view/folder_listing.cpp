/*
 * Reads one folder into a sorted listing and works out name filters and parent paths from text
 * alone. A filter is split by namePatterns, and listFolder hands the patterns it is given to
 * nameMatches for each file. listFolder stops at the first failed check with a sentence in error
 * and no entries; otherwise error stays empty, even for a folder with nothing in it.
 */
#include "core/view/folder_listing.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace q7::view {

using namespace Qt::StringLiterals;

QStringList namePatterns(const QString &nameFilter) {
  QString patterns = nameFilter.trimmed();
  // The last bracket is taken, so a label may hold brackets itself: "A (b) (*.png *.jpg)" gives
  // the two patterns.
  const qsizetype open = patterns.lastIndexOf(u'(');
  if (open >= 0 && patterns.endsWith(u')')) patterns = patterns.mid(open + 1, patterns.size() - open - 2);
  return patterns.split(u' ', Qt::SkipEmptyParts);
}

QString nameFilterLabel(const QString &nameFilter) {
  const qsizetype open = nameFilter.lastIndexOf(u'(');
  // A bracket at the very start leaves no label before it, so "(*.png)" is shown whole.
  if (open <= 0 || !nameFilter.trimmed().endsWith(u')')) return nameFilter.trimmed();
  return nameFilter.left(open).trimmed();
}

bool nameMatches(const QString &name, const QStringList &patterns) {
  if (patterns.isEmpty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const QString &pattern) {
    // The expression Qt builds is anchored at both ends: "*.png" takes "a.PNG" but not
    // "a.png.txt".
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(name).hasMatch();
  });
}

QString parentFolder(const QString &folder) {
  // By the path alone: the folder above need not exist any more than this one.
  const QString path = QDir::cleanPath(folder);
  // "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0 and gives "/", which an empty
  // left part would lose.
  const qsizetype slash = path.lastIndexOf(u'/');
  if (path == u"/"_s || slash < 0) return {};
  return slash == 0 ? u"/"_s : path.left(slash);
}

FolderListing listFolder(const QString &folder, const QStringList &patterns) {
  FolderListing listing;
  listing.folder = QDir::cleanPath(QDir(folder).absolutePath());
  const QDir dir(listing.folder);
  const QFileInfo info(listing.folder);
  if (!info.isDir()) {
    listing.error = u"这个文件夹不在了"_s;
    return listing;
  }
  if (!info.isReadable() || !info.isExecutable()) {
    listing.error = u"这个文件夹打不开，没有读的权限"_s;
    return listing;
  }
  std::vector<FolderEntry> folders;
  std::vector<FolderEntry> files;
  // Without QDir::Hidden, names starting with a dot are left out.
  for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    // Folders skip the patterns, so the user can still walk into them under any filter.
    if (entry.isDir()) {
      folders.push_back({entry.fileName(), entry.absoluteFilePath(), true, 0});
    } else if (nameMatches(entry.fileName(), patterns)) {
      files.push_back({entry.fileName(), entry.absoluteFilePath(), false, entry.size()});
    }
  }
  // The interface's language, whatever the process's locale: its collation
  // reads numbers in names as numbers.
  QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto byName = [&](const FolderEntry &a, const FolderEntry &b) { return collator.compare(a.name, b.name) < 0; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  listing.entries = std::move(folders);
  listing.entries.insert(listing.entries.end(), std::make_move_iterator(files.begin()),
                         std::make_move_iterator(files.end()));
  return listing;
}

}  // namespace q7::view
