#pragma once
// An answer's text, or its reasoning, as the views that show it read it: at
// each change, held by none of them in between. The answer grows both in
// place while it streams, and a text a view still held would be copied
// whole at the next piece appended, a copy per piece of everything already
// said.

#include <QObject>
#include <QString>

#include <memory>

#include "core/agent/chat_item.h"
#include "core/util/text.h"

namespace q7 {

class AnswerText : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  // Nothing but blanks (or nothing): a view that shows the text trimmed
  // shows none.
  Q_PROPERTY(bool blank READ blank NOTIFY textChanged)

 public:
  enum class Part { text, reasoning };

  AnswerText(std::shared_ptr<const AssistantItem> answer, QObject *parent, Part part = Part::text)
      : QObject(parent), answer_(std::move(answer)), part_(part) {}

  QString text() const { return held(); }
  bool blank() const {
    for (const QChar c : held())
      if (!isTrimSpace(c.unicode())) return false;
    return true;
  }

 Q_SIGNALS:
  void textChanged();

 private:
  const QString &held() const { return part_ == Part::reasoning ? answer_->reasoning : answer_->text; }

  std::shared_ptr<const AssistantItem> answer_;
  Part part_;
};

}  // namespace q7
