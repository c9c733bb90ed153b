#pragma once
// Text a text item shows, written into its document from here rather than
// set as the item's text, so that a text that grows is not handed over, and
// laid out, whole at every step.

#include <QObject>
#include <QQuickTextDocument>
#include <QtQml/qqml.h>

namespace q7::ui {

// The document and the text it is to hold; a subclass writes one into the
// other whenever either changes.
class DocumentText : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)

 public:
  using QObject::QObject;

  QQuickTextDocument *document() const { return document_; }
  void setDocument(QQuickTextDocument *document);
  QString text() const { return text_; }
  void setText(const QString &text);

 Q_SIGNALS:
  void changed();

 protected:
  // Tells of a change and writes the text into the document, if there is one.
  void rewrite();
  // `before` is the text the last write was given; `fresh` says the document
  // is new since then.
  virtual void write(QTextDocument &document, const QString &before, bool fresh) = 0;

 private:
  QQuickTextDocument *document_ = nullptr;
  QString text_;
  QString written_;
  bool fresh_ = true;
};

// Plain text that grows at its end: a text that extends the last one adds
// only what it added (one insertion at the end, laid out where it lands),
// any other text replaces the document. A streamed reasoning or code block
// of megabytes then costs per update what arrived, not what it says.
class GrowingText : public q7::ui::DocumentText {
  Q_OBJECT
  QML_ELEMENT

 public:
  using DocumentText::DocumentText;

 protected:
  void write(QTextDocument &document, const QString &before, bool fresh) override;
};

}  // namespace q7::ui
