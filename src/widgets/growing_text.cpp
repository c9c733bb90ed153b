/*
 * Keeps a text document in step with a text. The setters store a change and call rewrite(), which
 * signals it and hands write() the text written before, so GrowingText can append instead of
 * replacing.
 */
#include "widgets/growing_text.h"

#include <QTextCursor>
#include <QTextDocument>

namespace q7::ui {

void DocumentText::setDocument(QQuickTextDocument *document) {
  if (document == document_) return;
  document_ = document;
  fresh_ = true;
  rewrite();
}

void DocumentText::setText(const QString &text) {
  if (text.size() == text_.size() && text == text_) return;
  text_ = text;
  rewrite();
}

void DocumentText::rewrite() {
  Q_EMIT changed();
  if (!document_) return;
  write(*document_->textDocument(), std::exchange(written_, text_), std::exchange(fresh_, false));
}

void GrowingText::write(QTextDocument &document, const QString &before, bool fresh) {
  const QString &now = text();
  // From "ab" to "abcd" only "cd" is inserted; a shorter text replaces the document.
  if (!fresh && now.size() > before.size() && QStringView(now).startsWith(before)) {
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    end.insertText(QStringView(now).sliced(before.size()).toString());
  } else {
    document.setPlainText(now);
  }
}

}  // namespace q7::ui
