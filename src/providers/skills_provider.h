#pragma once
// The skills in force for the skills page, the skill opened in its detail
// view, and reloads for the settings' skill card and the skill store. The
// selection is kept by name, so a reload shows the new text of the same
// skill, or nothing once it is gone.
//
// `SkillsProvider(source)` reads the skills through `SkillsSource` (the
// runtime's registry in force, folders, project failures and reload).

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "providers/skills_source.h"
#include "providers/state_values.h"

class QJSEngine;
class QQmlEngine;

namespace q7 {

class SkillsProvider : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The installed application state's own; none before the boot.
  static SkillsProvider *create(QQmlEngine *, QJSEngine *);

 private:
  Q_PROPERTY(QVariantList skills READ skillValues NOTIFY changed)
  Q_PROPERTY(QString skillsDir READ skillsDir NOTIFY changed)
  // Empty without a project folder.
  Q_PROPERTY(QString projectDir READ projectDirText NOTIFY changed)
  Q_PROPERTY(QVariantList projectFailures READ projectFailureValues NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ errorText NOTIFY changed)
  // A Skill, or null.
  Q_PROPERTY(QVariant selected READ selectedValue NOTIFY changed)

 public:
  static constexpr char16_t kReloadFailed[] = u"加载技能失败：";

  explicit SkillsProvider(std::shared_ptr<SkillsSource> source, QObject *parent = nullptr);

  QList<Skill> skills() const;
  // The registry in force, for what a page asks of its layers.
  std::shared_ptr<const SkillRegistry> activeSkills() const { return source_->activeSkills(); }
  QVariantList skillValues() const { return toVariantList<SkillValue>(skills()); }
  QString skillsDir() const { return source_->skillsDir(); }
  std::optional<QString> projectDir() const { return source_->projectSkillsDir(); }
  QString projectDirText() const { return projectDir().value_or(QString()); }
  QList<ProjectSkillFailure> projectFailures() const { return source_->projectSkillFailures(); }
  QVariantList projectFailureValues() const { return toVariantList<ProjectSkillFailureValue>(projectFailures()); }
  bool loading() const { return loading_; }
  const std::optional<QString> &error() const { return error_; }
  QString errorText() const { return error_.value_or(QString()); }
  const std::optional<Skill> &selected() const { return selected_; }
  QVariant selectedValue() const {
    return selected_ ? QVariant::fromValue(SkillValue(*selected_)) : QVariant::fromValue(nullptr);
  }

  // "<skillsDir>/<name>/SKILL.md".
  Q_INVOKABLE QString pathOf(const QString &name) const;

  QCoro::Task<> reloadAsync(bool forceRefresh = false);
  Q_INVOKABLE QCoro::QmlTask reload(bool forceRefresh = false) { return reloadAsync(forceRefresh); }

  void show(Skill skill);
  // A Skill, or the name of one in force.
  Q_INVOKABLE void show(const QVariant &skill);
  Q_INVOKABLE void closeDetail();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<SkillsSource> source_;
  bool loading_ = false;
  std::optional<QString> error_;
  std::optional<Skill> selected_;
};

}  // namespace q7
