#pragma once
// Whether a name shows as what it is. A file manager draws nothing for a
// zero-width space, a filler or a variation selector at a name's end, so
// "trail.txtㅤ" passes for "trail.txt"; a control, a line break or a
// direction override inside reorders or splits what is drawn, so
// "invoice‮txt.exe" passes for a text file. New names of files and draft
// folders are judged here; names that exist already are used as they are.

#include <QString>
#include <QStringView>

namespace q7 {

enum class NameLook {
  plain,
  // Something at either end that shows as nothing or as a blank: white
  // space, a default-ignorable character, a filler, a variation selector
  // with nothing it could vary, a format or control character.
  hiddenEdge,
  // A control character, or a line or paragraph separator, anywhere.
  control,
  // A direction embedding, override or isolate anywhere.
  direction,
};

NameLook lookOfName(QStringView name);

// The name without what shows as nothing at its ends.
QString visiblePartOfName(QStringView name);

}  // namespace q7
