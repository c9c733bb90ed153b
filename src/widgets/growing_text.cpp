#include "widgets/growing_text.h"

#include <QTextCursor>
#include <QTextDocument>

namespace q7::ui {

void GrowingText::setDocument(QQuickTextDocument *document) {
  if (document == document_) return;
  document_ = document;
  written_ = -1;
  setText(std::exchange(text_, QString()));
}

void GrowingText::setText(const QString &text) {
  if (text.size() == text_.size() && text == text_) return;
  const bool grew = written_ >= 0 && written_ == text_.size() && text.size() > text_.size() &&
                    QStringView(text).startsWith(text_);
  text_ = text;
  Q_EMIT changed();
  if (!document_) return;
  QTextDocument *document = document_->textDocument();
  if (grew) {
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(QStringView(text_).sliced(written_).toString());
  } else {
    document->setPlainText(text_);
  }
  written_ = text_.size();
}

}  // namespace q7::ui
