// A small Qt Widgets program the desktop host's tests act on. It reports
// what happens to it on standard output, one line per event:
//   ready id=<window> patch=x,y button=x,y edit=x,y scroll=x,y
//                                          once shown: the red patch's screen
//                                          corner, the other widgets' centres
//   clicked                                 the button was pressed
//   pressed:edit                            a mouse button went down in the
//                                          line edit (a double click too)
//   text:<line>                             Return in the line edit
//   checked:<0|1>                           the check box changed
//   scrolled:<value>                        the scroll area moved
//   changed:<text>                          the line edit's text changed in
//                                          any way (with Q7_FIXTURE_TRACE)
//   trace:<what>                            how far the start got (with
//                                          Q7_FIXTURE_TRACE), for a test to
//                                          show when "ready" never comes

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString &line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Painted final : public QWidget {
 public:
  Painted() { setFixedSize(520, 160); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, 0, 40, 40), QColor(255, 0, 0));
    painter.fillRect(QRect(40, 0, 40, 40), QColor(0, 255, 0));
    painter.fillRect(QRect(80, 0, 40, 40), QColor(0, 0, 255));
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(QPoint(10, 90), QStringLiteral("画出来的字：打开文件"));
    painter.drawText(QPoint(10, 140), QStringLiteral("Save as PDF 2024"));
  }
};

// A window manager may hold a click until it has looked at it (openbox
// replays it), while keys go straight to the focus: a test waits for the
// press before it types. A press soon after another at the same place
// reaches the widget as a double click instead (Qt judges by the server's
// timestamps), and it is a press all the same.
class PressReporter final : public QObject {
 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      say(QStringLiteral("pressed:") + watched->objectName());
    return false;
  }
};

}  // namespace

int main(int argc, char **argv) {
  const bool traced = qEnvironmentVariableIsSet("Q7_FIXTURE_TRACE");
  const auto trace = [traced](const QString &what) {
    if (traced) say(QStringLiteral("trace:") + what);
  };
  trace(QStringLiteral("main"));
  QApplication app(argc, argv);
  trace(QStringLiteral("application"));
  // A blinking caret would make two pictures of the screen differ.
  QApplication::setCursorFlashTime(0);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Q7 测试窗口"));
  auto *layout = new QVBoxLayout(&window);
  auto *painted = new Painted;
  layout->addWidget(painted);
  auto *button = new QPushButton(QStringLiteral("点我"));
  QObject::connect(button, &QPushButton::clicked, [] { say(QStringLiteral("clicked")); });
  layout->addWidget(button);
  auto *edit = new QLineEdit;
  edit->setObjectName(QStringLiteral("edit"));
  edit->setAccessibleName(QStringLiteral("输入框"));
  PressReporter pressReporter;
  edit->installEventFilter(&pressReporter);
  QObject::connect(edit, &QLineEdit::returnPressed, [edit] { say(QStringLiteral("text:") + edit->text()); });
  if (traced) {
    QObject::connect(edit, &QLineEdit::textEdited, [](const QString &t) { say(QStringLiteral("edited:") + t); });
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString &t) { say(QStringLiteral("changed:") + t); });
  }
  layout->addWidget(edit);
  auto *check = new QCheckBox(QStringLiteral("选项"));
  QObject::connect(check, &QCheckBox::toggled, [](bool on) { say(QStringLiteral("checked:%1").arg(on ? 1 : 0)); });
  layout->addWidget(check);
  auto *disabled = new QPushButton(QStringLiteral("禁用"));
  disabled->setEnabled(false);
  layout->addWidget(disabled);
  auto *scroll = new QScrollArea;
  auto *tall = new QLabel;
  QString lines;
  for (int i = 1; i <= 200; ++i) lines += QStringLiteral("第 %1 行\n").arg(i);
  tall->setText(lines);
  scroll->setWidget(tall);
  scroll->setFixedHeight(160);
  QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged,
                   [](int value) { say(QStringLiteral("scrolled:%1").arg(value)); });
  layout->addWidget(scroll);

  window.move(100, 100);
  window.show();
  window.activateWindow();
  edit->setFocus();
  trace(QStringLiteral("shown"));
  // Ready once the window is on screen and, where a window manager gives
  // focus, focused: on a loaded machine the manager places and focuses a
  // window later than any fixed wait, and places read before that can be
  // where the window is not. Focus is asked for again each second; without
  // it after 3 s (no manager to give it) the window is ready as it is.
  QTimer poll;
  int waited = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    waited += poll.interval();
    const bool shown = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
    if (!shown || (!window.isActiveWindow() && waited < 3000)) {
      if (waited % 1000 == 0) {
        window.activateWindow();
        trace(QStringLiteral("waiting exposed=%1 active=%2").arg(shown).arg(window.isActiveWindow()));
      }
      return;
    }
    poll.stop();
    const auto at = [](QWidget *widget, QPoint point) {
      const QPoint global = widget->mapToGlobal(point);
      return QStringLiteral("%1,%2").arg(global.x()).arg(global.y());
    };
    say(QStringLiteral("ready id=%1 patch=%2 button=%3 edit=%4 scroll=%5")
            .arg(window.winId())
            .arg(at(painted, QPoint(0, 0)), at(button, button->rect().center()), at(edit, edit->rect().center()),
                 at(scroll, scroll->rect().center())));
  });
  poll.start(50);
  return app.exec();
}
