#pragma once
// Plain text that grows at its end, written into a text item's document:
// a text that extends the last one adds only what it added (one insertion
// at the end, laid out where it lands), any other text replaces the
// document. A streamed reasoning of megabytes then costs per update what
// arrived, not what it already says.

#include <QObject>
#include <QQuickTextDocument>
#include <QtQml/qqml.h>

namespace q7::ui {

class GrowingText : public QObject {
  Q_OBJECT
  QML_ELEMENT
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

 private:
  QQuickTextDocument *document_ = nullptr;
  QString text_;
  // What the document holds, when it holds a text of ours.
  qsizetype written_ = -1;
};

}  // namespace q7::ui
