#pragma once
// The evolution page's state: one read of the skill folders, the memories
// and the audit log arranged by day, the three headline tiles, the kind
// filter (kept across refreshes) and what the body shows. Reads only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/evolution/evolution_timeline.h"
#include "providers/chat_provider.h"
#include "services/evolution/evolution_loader.h"

namespace q7 {

class EvolutionPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chat, whose runtime names the sources; setting it loads.
  Q_PROPERTY(q7::ChatProvider *chat READ chat WRITE setChat NOTIFY sourcesChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Empty unless the whole load failed.
  Q_PROPERTY(QString failure READ failure NOTIFY changed)
  Q_PROPERTY(QStringList loadErrors READ loadErrors NOTIFY changed)
  // "" for every kind, else "skill", "memory" or "habit".
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
  // value, caption, line: skills, memories, work.
  Q_PROPERTY(QVariantList stats READ statTiles NOTIFY changed)
  // label and items (kind, title, detail, clock), filtered.
  Q_PROPERTY(QVariantList days READ dayRows NOTIFY changed)

 public:
  static constexpr char16_t kReadFailed[] = u"读取失败：";

  explicit EvolutionPageState(QObject *parent = nullptr);

  // For C++ owners and tests: the sources, then a load.
  void setSources(EvolutionSources sources);
  ChatProvider *chat() const { return chat_; }
  void setChat(ChatProvider *chat);

  bool loading() const { return loading_; }
  QString failure() const { return failure_.value_or(QString()); }
  QStringList loadErrors() const { return loadErrors_; }
  QString filter() const { return filter_; }
  void setFilter(const QString &filter);
  QVariantList statTiles() const;
  // The days of the timeline for the filter, each holding only items of
  // that kind.
  QList<EvolutionDay> shownDays() const;
  QVariantList dayRows() const;

  QCoro::Task<> loadAsync();
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void changed();
  void sourcesChanged();

 private:
  std::optional<EvolutionSources> sources_;
  QPointer<ChatProvider> chat_;
  std::optional<EvolutionTimeline> timeline_;
  QStringList loadErrors_;
  bool loading_ = true;
  std::optional<QString> failure_;
  QString filter_;
};

}  // namespace q7
