#pragma once
// The toolkit's clipboard for the copy controls of the screens.

#include <QObject>
#include <QtQml/qqml.h>

namespace q7::ui {

class ClipboardText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE void setText(const QString &text);
  Q_INVOKABLE QString text() const;
};

}  // namespace q7::ui
