#pragma once
// The workbench pane's decisions for QML: the tasks tab from the live
// workflow snapshot and the checklist, the background tab's rows and
// selection, the tool tab's texts.
//
// The side pane (`ChatSidePane`, placed by `ChatPage` at its right) keeps the
// pane's file, tab and tool trace; it shows in `sidebarAndPane` only, keeps its
// state when the window narrows and clears it when the conversation changes.
// `WorkbenchPane` has the four tabs over `WorkbenchLogic` (tasks from the live
// snapshot and `chat.todos`, background rows, selection); its background tab is
// made anew when opened and owns a 1500 ms `ClockTimer` that calls
// `chat.loadBackground`. Files come from `chat.files`
// (`ChatProvider::filesModel`, the conversation's files as maps, row by row). A written
// file's card carries the path the tool resolved and wrote (`resolvedFilePath`:
// the result's "path", or for a result read back from the store the absolute
// path its first line names between the first and last backquote), never the
// call's argument as the model spelled it ("~/…", "桌面/…", "%HOME%/…"); one file
// is one card. A file call's trace row previews that path too, and while the
// call runs or when it failed the path its tool resolved at the start
// (`ToolCallStarted.path`, `shownFilePath`). One resolution serves every place
// that shows or looks up a call's file: `Q7Tool::resolvedPath` (for the file
// tools the resolver `guard` itself uses, none for a path the tool would
// refuse), asked through `ToolRegistry::resolvedPath` by the approval request
// (`ToolApprovalRequest.path`, shown in place of the model's spelling), the
// audit line, the started event and the context's stubs of old file results
// (the ledger holds files by that path).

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
