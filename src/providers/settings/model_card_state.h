#pragma once
// The model card: which service the assistant talks to, its address, the
// model name, the fetched model list and the API key. The two text fields
// are filled when the card opens and refilled only when the provider
// changes, so a model stored elsewhere never overwrites what the user types.
//
// The settings state resets the chat's session after every stored change
// that shapes the agent, whether or not this card is still open; the card
// only keeps its fields and says what happened. Each operation is a
// coroutine for C++ and an invokable that starts it; outcomes reach the
// screen as signals, which a closed card never sends.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "providers/settings_provider.h"

namespace q7 {

class ModelCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  Q_PROPERTY(QString baseUrlText READ baseUrlText NOTIFY changed)
  Q_PROPERTY(QString modelText READ modelText NOTIFY changed)
  Q_PROPERTY(bool baseUrlEditable READ baseUrlEditable NOTIFY changed)
  Q_PROPERTY(bool restoreDefaultVisible READ restoreDefaultVisible NOTIFY changed)
  Q_PROPERTY(QString restoreDefaultLabel READ restoreDefaultLabel NOTIFY changed)
  Q_PROPERTY(QString keyStatus READ keyStatus NOTIFY changed)
  Q_PROPERTY(QString fetchedCount READ fetchedCount NOTIFY changed)
  Q_PROPERTY(QString keyDialogTitle READ keyDialogTitle NOTIFY changed)

 public:
  static constexpr char16_t kCustom[] = u"custom";
  static constexpr char16_t kModelChanged[] = u"模型名已换成 ";
  static constexpr int kMessageMs = 4000;

  explicit ModelCardState(QObject *parent = nullptr) : QObject(parent) {}

  SettingsProvider *settings() const { return settings_; }
  // Fills both fields from the stored values.
  void setSettings(SettingsProvider *settings);

  QString baseUrlText() const { return baseUrl_; }
  QString modelText() const { return model_; }
  bool baseUrlEditable() const;
  bool restoreDefaultVisible() const;
  QString restoreDefaultLabel() const;
  QString keyStatus() const;
  // "拉到 N 个" once a fetch succeeded, else empty.
  QString fetchedCount() const;
  QString keyDialogTitle() const;

  QCoro::Task<> changeProviderAsync(QString id);
  QCoro::Task<> restoreDefaultModelAsync();
  // True when the picker was asked for (the fetch succeeded for the
  // provider still selected and the card is open).
  QCoro::Task<bool> fetchModelListAsync();
  QCoro::Task<> applyPickedModelAsync(QString model);
  // True when stored.
  QCoro::Task<bool> saveKeyAsync(QString key);
  QCoro::Task<> clearKeyAsync();

  Q_INVOKABLE void changeProvider(const QString &id);
  // The user's typing: stored at once (trimmed by the store).
  Q_INVOKABLE void editBaseUrl(const QString &text);
  Q_INVOKABLE void editModel(const QString &text);
  Q_INVOKABLE void restoreDefaultModel();
  Q_INVOKABLE void fetchModelList();
  // The picker's answer; an empty answer (cancelled) stores nothing.
  Q_INVOKABLE void applyPickedModel(const QString &model);
  Q_INVOKABLE void saveKey(const QString &key);
  Q_INVOKABLE void clearKey();

 Q_SIGNALS:
  void changed();
  // A transient message for the bottom of the window.
  void message(const QString &text, int durationMs);
  // Open the model picker over these ids, marking current.
  void pickModel(const QStringList &models, const QString &current);

 private:
  void onSettings();
  void fill();

  QPointer<SettingsProvider> settings_;
  QString providerId_;
  QString baseUrl_;
  QString model_;
};

}  // namespace q7
