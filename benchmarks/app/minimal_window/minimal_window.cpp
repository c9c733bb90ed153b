// The yardstick the program's start and footprint are measured against: the
// smallest Qt Quick Controls window that shows something real (a list of 200
// labels), started and measured exactly like the program by app_bench.
// It writes "[minimal] first frame" once its window has shown a frame.

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QQmlApplicationEngine engine;
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls.Basic

ApplicationWindow {
    width: 1200
    height: 800
    visible: true
    title: "minimal"

    ListView {
        anchors.fill: parent
        model: 200
        delegate: Label {
            required property int index
            width: ListView.view.width
            padding: 8
            text: "第 " + index + " 行：一个最小的 Qt Quick 窗口"
        }
    }
}
)");
  if (engine.rootObjects().isEmpty()) return 1;
  auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
  if (window == nullptr) return 1;
  QObject::connect(
      window, &QQuickWindow::frameSwapped, &application, [] { qInfo("[minimal] first frame"); },
      Qt::SingleShotConnection);
  return QGuiApplication::exec();
}
