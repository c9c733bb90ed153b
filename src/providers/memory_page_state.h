#pragma once
// The memory page's state over the memory state object: the kind filter
// (the page's own; the provider's list is never filtered), the search field's
// rules, what the list area shows and the cards' texts, time labels taken
// at each read.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "providers/memory_provider.h"

namespace q7 {

class MemoryPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::MemoryProvider *memory READ memory WRITE setMemory NOTIFY memoryChanged)
  // "" for every kind, else a kind's identifier.
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
  // The chips: id ("" for all) and label.
  Q_PROPERTY(QVariantList kinds READ kinds CONSTANT)
  // "loading", "kindEmpty", "empty" or "list".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  // The cards: id, kindLabel, content, subject, tags ("#tag"), importance,
  // timeLabel, usedText, isProtected.
  Q_PROPERTY(QVariantList entries READ entryRows NOTIFY changed)
  Q_PROPERTY(bool emptyWhileSearching READ emptyWhileSearching NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)

 public:
  explicit MemoryPageState(QObject *parent = nullptr);

  MemoryProvider *memory() const { return memory_; }
  void setMemory(MemoryProvider *memory);
  QString kind() const { return kind_; }
  void setKind(const QString &kind);
  static QVariantList kinds();
  // The label of a kind's identifier; an unknown one shows itself.
  static QString kindLabel(const QString &kind);

  QList<MemoryEntry> shownEntries() const;
  QString view() const;
  QVariantList entryRows() const;
  bool emptyWhileSearching() const;
  QString emptyTitle() const;
  QString emptyText() const;
  QString footer() const;

  // Each edit of the field: a blank one leaves the search at once.
  Q_INVOKABLE void fieldEdited(const QString &text);
  Q_INVOKABLE void submit(const QString &text);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void save(const QString &id, const QString &content, int importance);
  Q_INVOKABLE void forget(const QString &id);

 Q_SIGNALS:
  void changed();
  void memoryChanged();

 private:
  QPointer<MemoryProvider> memory_;
  QMetaObject::Connection memoryConnection_;
  QString kind_;
};

}  // namespace q7
