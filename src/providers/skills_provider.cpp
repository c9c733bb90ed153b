/*
 * Answers questions about the skills from the source and keeps the state around them: the loading
 * flag, the last error and the opened skill. The list is read from the source's registry on each
 * call, and no registry reads as an empty list. A reload signals changed() at its start and again
 * at its end, when the opened skill has been looked up anew.
 */
#include "providers/skills_provider.h"

#include <QDir>
#include <QPointer>

namespace q7 {

using namespace Qt::StringLiterals;

SkillsProvider::SkillsProvider(std::shared_ptr<SkillsSource> source, QObject *parent)
    : QObject(parent), source_(std::move(source)) {}

QList<Skill> SkillsProvider::skills() const {
  const std::shared_ptr<const SkillRegistry> registry = source_->activeSkills();
  return registry ? registry->all() : QList<Skill>();
}

QString SkillsProvider::pathOf(const QString &name) const {
  return QDir(source_->skillsDir()).filePath(name + u"/SKILL.md"_s);
}

QCoro::Task<> SkillsProvider::reloadAsync(bool forceRefresh) {
  // This object may be destroyed while the reload is awaited. The guarded pointer reveals that
  // afterwards, and the local shared pointer keeps the source alive until then.
  QPointer<SkillsProvider> self(this);
  std::shared_ptr<SkillsSource> source = source_;
  loading_ = true;
  Q_EMIT changed();
  std::optional<QString> failure;
  try {
    QCoro::Task<> reload = source->reloadSkills(forceRefresh);
    co_await reload;
  } catch (...) {
    failure = QString::fromUtf16(kReloadFailed) + failureText(std::current_exception());
  }
  if (!self) co_return;
  if (failure) {
    // A failed reload leaves the opened skill as it was; the error stays until a reload succeeds.
    error_ = failure;
  } else {
    error_.reset();
    if (selected_) {
      const std::shared_ptr<const SkillRegistry> registry = source->activeSkills();
      selected_ = registry ? registry->byName(selected_->name) : std::nullopt;
    }
  }
  loading_ = false;
  Q_EMIT changed();
}

void SkillsProvider::show(Skill skill) {
  selected_ = std::move(skill);
  Q_EMIT changed();
}

void SkillsProvider::show(const QVariant &skill) {
  if (skill.metaType() == QMetaType::fromType<SkillValue>()) {
    show(skill.value<SkillValue>().skill());
    return;
  }
  const std::shared_ptr<const SkillRegistry> registry = source_->activeSkills();
  // A name that is not in force changes nothing and emits nothing.
  if (std::optional<Skill> found = registry ? registry->byName(skill.toString()) : std::nullopt) show(*found);
}

void SkillsProvider::closeDetail() {
  selected_.reset();
  Q_EMIT changed();
}

}  // namespace q7
