#pragma once
// The workbench pane's decisions for QML: the tasks tab from the live
// workflow snapshot and the checklist, the background tab's rows and
// selection, the tool tab's texts.

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

namespace q7::ui {

class WorkbenchLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // workflow: the chat state's `workflow`; todos: {content, status}.
  // Answers {empty, goal, nodes: [{label, state, word}], metrics: [text],
  // done, total, items: [{content, status}]}.
  Q_INVOKABLE static QVariantMap tasks(QObject *workflow, const QVariantList &todos);
  // {command, word, tone}: tone "accent", "danger" or "tertiary".
  Q_INVOKABLE static QVariantMap backgroundRow(const QVariant &task);
  // The id that stays selected, or null.
  Q_INVOKABLE static QVariant keepSelection(const QVariant &selected, const QVariantList &tasks);
  Q_INVOKABLE static QString toolElapsed(qint64 ms);
  Q_INVOKABLE static QString indentedJson(const QString &json);
};

}  // namespace q7::ui
