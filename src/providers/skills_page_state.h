#pragma once
// The skills page's state over the skills state object: the search, each
// listed skill's origin, the project block (its failures with short paths
// and the one-time question) and copying paths.
//
// The question "这个项目带了 N 个技能，是你自己放的吗？" shows in the one
// drawing of the list in which its project skill folder is first seen, for
// the life of the process. The shell builds every tab at start, so a folder
// counts as seen only when the list is drawn while the user can see it
// (visible: the tab is current, or the page was pushed).
//
// Skills: `SkillsPageState.visible` says whether the user can see the list; a
// project skill folder counts as seen (and its question shows) only in a
// drawing the user sees, once per process.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "providers/skills_provider.h"

namespace q7 {

enum class SkillOrigin { builtin, store, project };

struct SkillListEntry {
  Skill skill;
  SkillOrigin origin = SkillOrigin::store;
  bool shadows = false;
};

class SkillsPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SkillsProvider *skills READ skills WRITE setSkills NOTIFY skillsChanged)
  Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY changed)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  // name, description, origin ("builtin", "store", "project"), badge,
  // shadows.
  Q_PROPERTY(QVariantList entries READ entryRows NOTIFY changed)
  // Empty unless this drawing asks.
  Q_PROPERTY(QString projectQuestion READ projectQuestion NOTIFY changed)
  Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY changed)
  // shortPath, message.
  Q_PROPERTY(QVariantList failures READ failureRows NOTIFY changed)

 public:
  explicit SkillsPageState(QObject *parent = nullptr);

  SkillsProvider *skills() const { return skills_; }
  void setSkills(SkillsProvider *skills);
  bool visible() const { return visible_; }
  void setVisible(bool visible);
  QString query() const { return query_; }
  void setQuery(const QString &query);

  const QList<SkillListEntry> &entries() const { return entries_; }
  QVariantList entryRows() const;
  QString projectQuestion() const { return question_; }
  QString failureTitle() const;
  QVariantList failureRows() const;

  // The file's folder name, "/", the file name; the file name alone when
  // the folder has no usable name.
  static QString shortPath(const QString &path);
  static QString badge(SkillOrigin origin);

  // Writes the path to the clipboard, then says so through copied().
  Q_INVOKABLE void copyPath(const QString &path);

 Q_SIGNALS:
  void changed();
  void skillsChanged();
  void copied();

 private:
  // One drawing of the list.
  void redraw();

  QPointer<SkillsProvider> skills_;
  QMetaObject::Connection skillsConnection_;
  bool visible_ = false;
  QString query_;
  QList<SkillListEntry> entries_;
  QString question_;
};

}  // namespace q7
