#pragma once
// The behaviour page's cards but the browser's: auto mode, the unattended
// price, the hooks summary, the project folder with the rules file found in
// it, and code and file access. The rules file is looked up when the page
// opens and again only when the folder changes, since the page redraws on
// every settings notification.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "providers/settings_provider.h"

namespace q7 {

class BehaviourCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  Q_PROPERTY(bool autoApprove READ autoApprove NOTIFY changed)
  Q_PROPERTY(bool allowCodeTools READ allowCodeTools NOTIFY changed)
  Q_PROPERTY(QString initialPriceText READ initialPriceText NOTIFY changed)
  Q_PROPERTY(QString hooksSummary READ hooksSummary NOTIFY changed)
  Q_PROPERTY(QString projectFolder READ projectFolder NOTIFY changed)
  Q_PROPERTY(QString rulesFileName READ rulesFileName NOTIFY changed)
  Q_PROPERTY(QString projectFolderHint READ projectFolderHint CONSTANT)

 public:
  explicit BehaviourCardState(QObject *parent = nullptr) : QObject(parent) {}

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);

  bool autoApprove() const { return settings_ && settings_->autoApprove(); }
  bool allowCodeTools() const { return !settings_ || settings_->allowCodeTools(); }
  // The price as the field first shows it; never rewritten while open.
  QString initialPriceText() const { return initialPrice_; }
  QString hooksSummary() const;
  // Trimmed; empty when none is set.
  QString projectFolder() const;
  // The rules file found, relative to the folder; empty when none.
  QString rulesFileName() const { return rulesName_; }
  QString projectFolderHint() const;
  // How often the rules were looked up.
  int rulesLookups() const { return rulesLookups_; }

  // Switching on is asked first by the screen (the auto-mode warning).
  QCoro::Task<> setAutoApproveAsync(bool on);
  QCoro::Task<> savePriceAsync(QString text);
  QCoro::Task<> saveProjectDirAsync(QString folder);
  QCoro::Task<> setAllowCodeToolsAsync(bool on);

  Q_INVOKABLE void setAutoApprove(bool on);
  Q_INVOKABLE void savePrice(const QString &text);
  Q_INVOKABLE void saveProjectDir(const QString &folder);
  Q_INVOKABLE void clearProjectDir() { saveProjectDir(QString()); }
  Q_INVOKABLE void setAllowCodeTools(bool on);

 Q_SIGNALS:
  void changed();

 private:
  void onSettings();
  void lookUpRules();

  QPointer<SettingsProvider> settings_;
  QString initialPrice_;
  QString rulesFolder_;
  QString rulesName_;
  int rulesLookups_ = 0;
};

}  // namespace q7
