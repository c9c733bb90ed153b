#pragma once
// What the writer and the parts of a build share about a draft's files:
// their names, the failure they raise, the most of one file read into
// memory, and how a path is written into them. Apart from the writer, so a
// part of the build never includes the writer that runs it.

#include <QString>

#include "core/util/errors.h"
#include "core/util/path_style.h"

namespace q7 {

// The entries of a draft folder: its two documents and the folder of copies.
inline const QString kDraftContentFile = QStringLiteral("draft_content.json");
inline const QString kDraftMetaFile = QStringLiteral("draft_meta_info.json");
inline const QString kDraftMaterialFolder = QStringLiteral("material");

// A draft file or folder that could not be written, removed or copied.
Q7_DECLARE_ERROR(DraftFileError);

// The most of a draft's JSON file read into memory: the editor's own drafts
// stay far below it.
inline constexpr qint64 kDraftFileLimit = 128LL * 1024 * 1024;

// The path as the editor reads it: backslashes in the Windows style.
inline QString draftNativePath(const QString &path, PathStyle style) {
  return style == PathStyle::windows ? QString(path).replace(u'/', u'\\') : path;
}

}  // namespace q7
