#pragma once
// What the chat page's file picker shows of a folder: its subfolders, then
// the files the chosen name filter lets through, each group in Chinese
// collation ("图2" before "图10", case ignored); entries whose name starts
// with a dot are left out, as file managers do. A folder that cannot
// be read gives an empty listing with a sentence for the user.
//
// `listFolder` reads the disk and runs on a worker (`providers/folder_model`);
// the rest is pure. A name filter is written as the dialogs of the desktop
// write it: "图片 (*.png *.jpg)", its patterns matched ignoring case.

#include <QString>
#include <QStringList>

#include <vector>

namespace q7::view {

struct FolderEntry {
  QString name;
  QString path;  // absolute
  bool folder = false;
  qint64 size = 0;  // bytes; 0 for a folder
};

struct FolderListing {
  QString folder;  // absolute, cleaned
  std::vector<FolderEntry> entries;
  QString error;  // for the user; empty when the folder was read
};

// "图片 (*.png *.jpg)" gives {"*.png", "*.jpg"}; a filter with no brackets
// is its own patterns; an empty one lets everything through.
QStringList namePatterns(const QString &nameFilter);
// The label a filter shows under: "图片 (*.png *.jpg)" gives "图片".
QString nameFilterLabel(const QString &nameFilter);
bool nameMatches(const QString &name, const QStringList &patterns);

// The folder above, or "" at the root.
QString parentFolder(const QString &folder);

FolderListing listFolder(const QString &folder, const QStringList &patterns);

}  // namespace q7::view
