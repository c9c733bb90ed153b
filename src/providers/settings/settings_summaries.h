#pragma once
// The settings home's four group summaries, kept current from the settings,
// skills and chat states (every notification of any moves them). The
// connectors are counted from the chat's runtime, as the ability page does.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "providers/settings_provider.h"
#include "providers/skills_provider.h"

namespace q7 {

class SettingsSummaries : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  Q_PROPERTY(q7::SkillsProvider *skills READ skills WRITE setSkills NOTIFY changed)
  Q_PROPERTY(QObject *chat READ chat WRITE setChat NOTIFY changed)
  Q_PROPERTY(QString model READ model NOTIFY changed)
  Q_PROPERTY(QString behaviour READ behaviour NOTIFY changed)
  Q_PROPERTY(QString ability READ ability NOTIFY changed)
  Q_PROPERTY(QString appearance READ appearance NOTIFY changed)

 public:
  explicit SettingsSummaries(QObject *parent = nullptr) : QObject(parent) {}

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  SkillsProvider *skills() const { return skills_; }
  void setSkills(SkillsProvider *skills);
  QObject *chat() const { return chat_; }
  void setChat(QObject *chat);

  QString model() const;
  QString behaviour() const;
  QString ability() const;
  QString appearance() const;

 Q_SIGNALS:
  void changed();

 private:
  QPointer<SettingsProvider> settings_;
  QPointer<SkillsProvider> skills_;
  QPointer<QObject> chat_;
};

}  // namespace q7
