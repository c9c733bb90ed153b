#pragma once
// The skill store page's state: the shipped catalogue with each entry's
// install state, the entry opened in the detail, and installs and
// uninstalls one at a time. After a successful change the skills in force
// are reloaded (onChanged). Made by the page: once it is gone, a change
// under way still finishes but nothing is shown.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "providers/chat_provider.h"
#include "providers/skills_provider.h"
#include "services/skills/skill_store.h"

namespace q7 {

class SkillStorePageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chat, whose runtime holds the store; the skills, reloaded after a
  // change. Setting the chat loads the catalogue.
  Q_PROPERTY(q7::ChatProvider *chat READ chat WRITE setChat NOTIFY sourcesChanged)
  Q_PROPERTY(q7::SkillsProvider *skills READ skills WRITE setSkills NOTIFY sourcesChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // id, name, summary, tags, version, state ("own", "update", "installed",
  // "none"), chip.
  Q_PROPERTY(QVariantList entries READ entryRows NOTIFY changed)
  // "" when the list shows.
  Q_PROPERTY(QString selected READ selected NOTIFY changed)
  // The selected entry as in entries, plus skillMd, statusLine and
  // buttons: uninstall (bool) and installLabel ("" for none).
  Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)

 public:
  static constexpr char16_t kOpenFailed[] = u"货架打不开：";

  explicit SkillStorePageState(QObject *parent = nullptr);

  // For C++ owners: the store and what to call after a change.
  void setStore(std::shared_ptr<SkillStore> store, std::function<QCoro::Task<>()> onChanged);

  ChatProvider *chat() const { return chat_; }
  void setChat(ChatProvider *chat);
  SkillsProvider *skills() const { return skills_; }
  void setSkills(SkillsProvider *skills);
  bool loaded() const { return catalogue_.has_value(); }
  QString error() const { return error_.value_or(QString()); }
  bool busy() const { return busy_; }
  QVariantList entryRows() const;
  QString selected() const { return selected_; }
  QVariantMap detail() const;

  QCoro::Task<> loadAsync();
  QCoro::Task<> installAsync(QString id);
  // Asked after the user confirmed.
  QCoro::Task<> uninstallAsync(QString id);

  Q_INVOKABLE void select(const QString &id);
  // Back from the detail; false when there was none (the page closes).
  Q_INVOKABLE bool back();
  Q_INVOKABLE void install(const QString &id);
  Q_INVOKABLE void uninstall(const QString &id);

  // What one change of the shelf did: whether the skills in force changed,
  // and the message that says so.
  struct ShelfChange {
    bool changed = false;
    QString said;
  };
  using ShelfStep = QCoro::Task<ShelfChange> (*)(std::shared_ptr<SkillStore> store, QString id, QString name);

 Q_SIGNALS:
  void changed();
  void sourcesChanged();
  // A transient message at the bottom of the window.
  void message(const QString &text, int durationMs);

 private:
  QString stateOf(const StoreSkill &entry) const;
  QVariantMap rowOf(const StoreSkill &entry) const;
  std::optional<StoreSkill> entryById(const QString &id) const;
  // One change at a time, busy while it runs; a failure is said after
  // failureLead, a change reloads the skills in force and the shelf.
  QCoro::Task<> changeShelf(QString id, ShelfStep step, QString failureLead);

  std::shared_ptr<SkillStore> store_;
  std::function<QCoro::Task<>()> onChanged_;
  QPointer<ChatProvider> chat_;
  QPointer<SkillsProvider> skills_;
  std::optional<QList<StoreSkill>> catalogue_;
  QHash<QString, bool> installed_;
  QHash<QString, std::optional<QString>> versions_;
  QSet<QString> userOwned_;
  std::optional<QString> error_;
  bool busy_ = false;
  QString selected_;
};

}  // namespace q7
