/*
 * Rebuilds the skills page's list from the skills in force when the skills object changes, the
 * page is shown or hidden, or the search text changes. Those paths all end in redraw(), which
 * refills entries_ and question_ and then emits changed(); the row getters turn what it left into
 * maps for QML. Load failures are not kept here but read from the skills object on each call. The
 * set of folders already asked about is shared by every page in the process.
 */
#include "providers/skills_page_state.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

#include "core/skills/builtin_skills.h"
#include "core/util/text.h"

namespace q7 {

namespace {

// Project skill folders whose question was asked, for the process's life.
QSet<QString> &seenProjectRoots() {
  // Creating the static is thread-safe, but the set has no lock, so its callers must stay on one
  // thread.
  static QSet<QString> roots;
  return roots;
}

QString originName(SkillOrigin origin) {
  switch (origin) {
    case SkillOrigin::builtin: return QStringLiteral("builtin");
    case SkillOrigin::store: return QStringLiteral("store");
    case SkillOrigin::project: return QStringLiteral("project");
  }
  return {};
}

}  // namespace

SkillsPageState::SkillsPageState(QObject *parent) : QObject(parent) {}

void SkillsPageState::setSkills(SkillsProvider *skills) {
  if (skills_ == skills) return;
  // The old connection goes first, or the former object would keep triggering redraws here. On the
  // first call the handle is empty and disconnecting it does nothing.
  disconnect(skillsConnection_);
  skills_ = skills;
  if (skills) skillsConnection_ = connect(skills, &SkillsProvider::changed, this, &SkillsPageState::redraw);
  Q_EMIT skillsChanged();
  redraw();
}

void SkillsPageState::setVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  redraw();
}

void SkillsPageState::setQuery(const QString &query) {
  if (query_ == query) return;
  query_ = query;
  redraw();
}

void SkillsPageState::redraw() {
  entries_.clear();
  // Clearing the question makes it last for one drawing: the next redraw finds the folder already
  // seen and leaves it empty.
  question_.clear();
  if (skills_) {
    const std::shared_ptr<const SkillRegistry> registry = skills_->activeSkills();
    const std::optional<QString> projectDir = skills_->projectDir();
    // With a project folder the registry in force is the project's layer
    // over the application's skills.
    const bool layered = projectDir && registry && registry->base();
    const QString needle = trim(query_).toLower();
    int projectCount = 0;
    for (const Skill &skill : skills_->skills()) {
      // The needle may match the name or the description. A skill skipped here is not counted in
      // projectCount either.
      if (!needle.isEmpty() && !skill.name.toLower().contains(needle) &&
          !skill.description.toLower().contains(needle)) {
        continue;
      }
      SkillListEntry entry{skill};
      // The project layer is tested before the built-in names, so a project skill that reuses a
      // built-in's name is marked as the project's, with shadows telling whether it hides one
      // below. What matches neither test keeps the default origin, store.
      if (layered && registry->hasOwn(skill.name)) {
        entry.origin = SkillOrigin::project;
        entry.shadows = registry->shadowsBase(skill.name);
        ++projectCount;
      } else if (builtinSkillIds().contains(skill.name)) {
        entry.origin = SkillOrigin::builtin;
      }
      entries_.append(std::move(entry));
    }
    // Only a list the user sees counts: not while it loads, not behind the
    // detail view, not on a tab that is not shown.
    const bool drawnForTheUser = visible_ && !skills_->loading() && !skills_->selected();
    // Requiring a listed project skill means a search that hides them all does not use up the
    // folder's one question.
    if (drawnForTheUser && projectDir && projectCount > 0 && !seenProjectRoots().contains(*projectDir)) {
      seenProjectRoots().insert(*projectDir);
      question_ = QStringLiteral("这个项目带了 %1 个技能，是你自己放的吗？").arg(projectCount);
    }
  }
  Q_EMIT changed();
}

QVariantList SkillsPageState::entryRows() const {
  QVariantList rows;
  for (const SkillListEntry &entry : entries_) {
    rows.append(QVariantMap{
        {QStringLiteral("name"), entry.skill.name},
        {QStringLiteral("description"), entry.skill.description},
        {QStringLiteral("origin"), originName(entry.origin)},
        {QStringLiteral("badge"), badge(entry.origin)},
        {QStringLiteral("shadows"), entry.shadows},
    });
  }
  return rows;
}

QString SkillsPageState::badge(SkillOrigin origin) {
  switch (origin) {
    case SkillOrigin::builtin: return QStringLiteral("内置");
    case SkillOrigin::store: return QStringLiteral("商店");
    case SkillOrigin::project: return QStringLiteral("项目");
  }
  return {};
}

QString SkillsPageState::failureTitle() const {
  const qsizetype count = skills_ ? skills_->projectFailures().size() : 0;
  return count > 0 ? QStringLiteral("有 %1 个项目技能没读进来：").arg(count) : QString();
}

QVariantList SkillsPageState::failureRows() const {
  QVariantList rows;
  if (!skills_) return rows;
  for (const ProjectSkillFailure &failure : skills_->projectFailures()) {
    rows.append(QVariantMap{{QStringLiteral("shortPath"), shortPath(failure.path)},
                            {QStringLiteral("message"), failure.message}});
  }
  return rows;
}

QString SkillsPageState::shortPath(const QString &path) {
  const QFileInfo info(path);
  const QString folder = QFileInfo(info.path()).fileName();
  // "a/b/SKILL.md" gives "b/SKILL.md". A bare "SKILL.md" has the folder ".", and "/SKILL.md" has
  // one with an empty name, so both give "SKILL.md".
  if (folder.isEmpty() || folder == u"." || folder == u"..") return info.fileName();
  return folder + u'/' + info.fileName();
}

void SkillsPageState::copyPath(const QString &path) {
  if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(path);
  Q_EMIT copied();
}

}  // namespace q7
