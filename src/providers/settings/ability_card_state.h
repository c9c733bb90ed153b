#pragma once
// The ability page's cards: the MCP connections with the built-in
// video-draft server's row and a forced reconnection, and the skills with a
// reload. Both read afresh at every notification of the states they watch.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

#include "providers/settings_provider.h"
#include "providers/skills_provider.h"

namespace q7 {

class Q7Runtime;

class McpCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  // The chat state: its runtime holds the connections, and it reconnects.
  Q_PROPERTY(QObject *chat READ chat WRITE setChat NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  // "connected", "paused" or "failed".
  Q_PROPERTY(QString builtinState READ builtinState NOTIFY changed)
  Q_PROPERTY(QString builtinText READ builtinText NOTIFY changed)
  Q_PROPERTY(QString builtinError READ builtinError NOTIFY changed)
  Q_PROPERTY(QString manageLabel READ manageLabel NOTIFY changed)

 public:
  explicit McpCardState(QObject *parent = nullptr) : QObject(parent) {}

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  QObject *chat() const { return chat_; }
  void setChat(QObject *chat);

  bool busy() const { return busy_; }
  QString statusLine() const;
  QString builtinState() const;
  QString builtinText() const;
  QString builtinError() const;
  QString manageLabel() const;

  // Resets the chat's session and reconnects every server.
  QCoro::Task<> reloadAsync();
  Q_INVOKABLE void reload();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<Q7Runtime> runtime() const;

  QPointer<SettingsProvider> settings_;
  QPointer<QObject> chat_;
  QMetaObject::Connection progressConnection_;
  bool busy_ = false;
};

class SkillCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SkillsProvider *skills READ skills WRITE setSkills NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString countLine READ countLine NOTIFY changed)

 public:
  explicit SkillCardState(QObject *parent = nullptr) : QObject(parent) {}

  SkillsProvider *skills() const { return skills_; }
  void setSkills(SkillsProvider *skills);
  bool busy() const { return busy_; }
  QString countLine() const;

  QCoro::Task<> reloadAsync();
  Q_INVOKABLE void reload();

 Q_SIGNALS:
  void changed();
  void message(const QString &text, int durationMs);

 private:
  QPointer<SkillsProvider> skills_;
  bool busy_ = false;
};

}  // namespace q7
