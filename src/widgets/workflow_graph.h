#pragma once
// The workflow overlay's graph: five stations around a hub, the turning
// arcs of a run, the flash of new tool calls. It paints again only when
// one of its inputs or the palette changes, so a graph whose spin is
// stopped draws no frames.

#include <QQuickPaintedItem>
#include <QStringList>
#include <QtQml/qqml.h>

#include <atomic>

namespace q7::ui {

class WorkflowGraph : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY inputsChanged)
  // 0 to 1 over one spin period, and over the flash (1: at rest).
  Q_PROPERTY(double spin READ spin WRITE setSpin NOTIFY inputsChanged)
  Q_PROPERTY(double flash READ flash WRITE setFlash NOTIFY inputsChanged)
  // The node states in the order goal, tools, subagent, verify, plan:
  // "idle", "active", "done", "attention".
  Q_PROPERTY(QStringList states READ states WRITE setStates NOTIFY inputsChanged)

 public:
  explicit WorkflowGraph(QQuickItem *parent = nullptr);

  bool running() const { return running_; }
  void setRunning(bool running);
  double spin() const { return spin_; }
  void setSpin(double spin);
  double flash() const { return flash_; }
  void setFlash(double flash);
  QStringList states() const { return states_; }
  void setStates(const QStringList &states);
  // How many times it painted (tests); paint may run on the render thread.
  Q_INVOKABLE int paints() const { return paints_.load(); }

  void paint(QPainter *painter) override;

 Q_SIGNALS:
  void inputsChanged();

 private:
  void changed();

  bool running_ = false;
  double spin_ = 0;
  double flash_ = 1;
  QStringList states_;
  std::atomic<int> paints_ = 0;
};

}  // namespace q7::ui
