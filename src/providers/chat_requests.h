#pragma once
// What the approval and question dialogs show: the request waiting for the
// user, or `pending` false. The request id goes back with the answer, so an
// answer given to a dialog that has since expired answers nothing else.

#include <QObject>
#include <QString>
#include <QVariantList>

namespace q7 {

struct PendingApprovalView {
  Q_GADGET
  Q_PROPERTY(bool pending MEMBER pending)
  Q_PROPERTY(QString requestId MEMBER requestId)
  Q_PROPERTY(QString toolName MEMBER toolName)
  Q_PROPERTY(QString arguments MEMBER arguments)
  Q_PROPERTY(QString reason MEMBER reason)
  Q_PROPERTY(QString path MEMBER path)

 public:
  bool pending = false;
  QString requestId;
  QString toolName;
  QString arguments;  // the call's arguments as JSON text, shown as plain text
  QString reason;
  QString path;  // the file the call names as its tool resolves it; empty when none

  friend bool operator==(const PendingApprovalView &, const PendingApprovalView &) = default;
};

struct PendingQuestionView {
  Q_GADGET
  Q_PROPERTY(bool pending MEMBER pending)
  Q_PROPERTY(QString requestId MEMBER requestId)
  Q_PROPERTY(QString question MEMBER question)
  Q_PROPERTY(QVariantList options MEMBER options)
  Q_PROPERTY(bool multiSelect MEMBER multiSelect)

 public:
  bool pending = false;
  QString requestId;
  QString question;
  QVariantList options;  // maps of "label" and "description" (may be empty)
  bool multiSelect = false;

  friend bool operator==(const PendingQuestionView &, const PendingQuestionView &) = default;
};

}  // namespace q7

Q_DECLARE_METATYPE(q7::PendingApprovalView)
Q_DECLARE_METATYPE(q7::PendingQuestionView)
