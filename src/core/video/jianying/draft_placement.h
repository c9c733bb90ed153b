#pragma once
// Where a built draft goes (the rules are told in draft_writer.h): apart
// from the build that lays out and copies, so that each reads whole.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/files/file_policy.h"
#include "core/platform/atomic_file.h"
#include "core/platform/held_folder.h"

namespace q7 {

// A folder this writer made, held: the folder and its "material" folder as
// they were judged, and the folder's identity, to know it again by.
struct HeldDraft {
  HeldFolder folder;
  std::optional<HeldFolder> material;
  FileState state;
};

// Where a draft is built and what it replaces: the output folder held
// since the policy judged it, the old draft held since it was judged the
// writer's, and the new draft's folder under its temporary name, locked.
struct DraftPlace {
  std::shared_ptr<const HeldFolder> root;
  QString name;
  QString givenDir;  // the draft's path as the model gave it
  QString draftDir;  // where the draft will be, as the build names it
  std::optional<HeldDraft> old;
  QString temporary;
  std::shared_ptr<HeldDraft> built;
  std::shared_ptr<const HeldFolder> material;
  FileMode mode = FileMode::usual;
  // Folders of the temporary form beside the draft that are none of Q7's.
  QStringList notOurs;
  // Whole copies of old drafts kept by replacements that did not end.
  QStringList keptBefore;
  // What keeping an old draft aside may take (keepAside).
  qint64 keepBudget = 0;
  // Lines for the answer's warnings.
  QStringList warnings;
  // What went wrong once the draft was in place: the answer is this
  // refusal, never an ok.
  std::optional<QString> afterInstall;
};

// The output folder `rootDir` held and locked, the old draft `name` in it
// judged the writer's, leftovers of killed builds cleared, and the new
// draft's folder made under its temporary name, locked and marked; the
// output folder's lock is let go again. Throws DraftFileError.
DraftPlace prepareDraftPlace(const QString &rootDir, const QString &name, const FilePolicy &policy,
                             qint64 lockWaitMs, qint64 keepBudget);

// Takes the output folder's lock, waiting up to `waitMs`; false when
// another program's build holds it still.
bool lockOutputFolder(const HeldFolder &root, qint64 waitMs);

// Removes the folder a build made, through what was held: the old draft
// stays as it was. True when it went from its temporary name.
bool discardBuild(const DraftPlace &place);

// The refusal to give when the folder a build made has left its temporary
// name (another program moved it, and perhaps a folder of the user's
// there): what is there now and where the build's folder went; nothing
// while it is still there.
std::optional<QString> temporaryMovedRefusal(const DraftPlace &place);

// Under the output folder's lock: the built draft takes the old one's
// place (or the free name) and the old one goes. Throws DraftFileError and
// then has removed the build; what went wrong once the draft was in place
// is `afterInstall`.
void installDraft(DraftPlace &place);

}  // namespace q7
