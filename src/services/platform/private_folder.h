#pragma once

#include <QString>

#include <optional>

namespace q7 {

// The folder for the scripts the code runner writes. On POSIX the shared
// temporary folder is open to every user, so the folder carries the user id
// and is checked before every use (see ensurePrivateFolder).
QString defaultScriptFolderPath();

// Creates path (mode 0700) or checks the one there: it must be a real
// folder, not a link, owned by this user; looser rights are narrowed.
// Gives none when the folder is fit, else a Chinese sentence saying why not.
std::optional<QString> ensurePrivateFolder(const QString &path);

// How the sentences name the folder and what would be kept in it.
struct PrivateFolderWording {
  QString name;     // "临时脚本文件夹"
  QString refusal;  // "为了安全不往里面写脚本。"
};

// ensurePrivateFolder for another use, in that use's words.
std::optional<QString> ensurePrivateFolder(const QString &path, const PrivateFolderWording &wording);

}  // namespace q7
