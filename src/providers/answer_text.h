#pragma once
// An answer's text as the views that show it read it: at each change, held
// by none of them in between. The answer grows its text in place while it
// streams, and a text a view still held would be copied whole at the next
// piece appended, a copy per piece of everything already said.

#include <QObject>
#include <QString>

#include <memory>

#include "core/agent/chat_item.h"

namespace q7 {

class AnswerText : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)

 public:
  AnswerText(std::shared_ptr<const AssistantItem> answer, QObject *parent)
      : QObject(parent), answer_(std::move(answer)) {}

  QString text() const { return answer_->text; }

 Q_SIGNALS:
  void textChanged();

 private:
  std::shared_ptr<const AssistantItem> answer_;
};

}  // namespace q7
