// Text recognition over a real X server: the desktop fixture's painted text
// read by libtesseract, which must never make a thread of its own (the
// OpenMP runtime ends the process when it cannot, as at the user's process
// limit) nor leave a changed thread setting for the programs started later.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/desktop/desktop_geometry.h"
#include "services/platform/linux_desktop/ocr_engine.h"
#include "services/platform/linux_desktop/x11_connection.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/process_limit.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::HeadlessDesktop;

qsizetype threadsOfThisProcess() { return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

class PaintedText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    fixture = desktop.spawn(test::helperProgram(u"desktop_fixture"_s), {});
    ASSERT_NE(fixture, nullptr);
    const std::optional<QString> ready =
        desktop.expectLine(*fixture, [](const QString &line) { return line.startsWith(u"ready "); });
    ASSERT_TRUE(ready) << desktop.describe().toStdString();
    const QRegularExpressionMatch at = QRegularExpression(u"patch=(-?\\d+),(-?\\d+)"_s).match(*ready);
    ASSERT_TRUE(at.hasMatch());
    // The fixture's painted area: colours, a Chinese line and a Latin one.
    area = QRect(at.captured(1).toInt(), at.captured(2).toInt(), 520, 160);
  }

  HeadlessDesktop desktop{{.windowManager = false}};
  QProcess *fixture = nullptr;
  QRect area;
};

bool readLatinLine(const QList<RecognizedLine> &lines) {
  return std::any_of(lines.cbegin(), lines.cend(), [](const RecognizedLine &line) {
    return desktop_geometry::similarText(line.text, u"Save as PDF 2024"_s);
  });
}

// The engine's loops ask the OpenMP runtime for teams of their own size;
// the recognition's thread made with the engine is the only one that works.
TEST_F(PaintedText, ARecognitionMakesNoThread) {
  const std::unique_ptr<x11::Connection> connection = x11::Connection::open(desktop.display());
  ASSERT_NE(connection, nullptr);
  const QImage picture = x11::captureRegion(*connection, area.x(), area.y(), area.width(), area.height());
  OcrEngine engine;
  const qsizetype before = threadsOfThisProcess();
  for (int round = 0; round < 2; ++round) {
    const Recognition recognition = test::await(engine.recognize(picture), 180'000);
    ASSERT_EQ(recognition.status, Recognition::Status::ok) << recognition.error.toStdString();
    EXPECT_TRUE(readLatinLine(recognition.lines));
    EXPECT_EQ(threadsOfThisProcess(), before) << "round " << round;
  }
  // Nothing of the setting reaches the environment the program's children
  // start with.
  for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
    EXPECT_FALSE(name.startsWith(u"OMP_"_s) || name.startsWith(u"GOMP_"_s)) << name.toStdString();
}

// screen_ocr run by a process at its user's limit, with no process slot
// left and with one: the tool answers with the text it read, and the
// process ends by itself with status 0.
TEST_F(PaintedText, ScreenOcrAnswersAtTheProcessLimit) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root: the helper runs as another user";
  for (const int free : {0, 1}) {
    SCOPED_TRACE(free);
    QTemporaryDir stranger(u"/tmp/q7-stranger-XXXXXX"_s);
    ASSERT_TRUE(stranger.isValid());
    QProcessEnvironment environment = test::strangerEnvironment(stranger.path());
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(desktop.display()));
    // The host's bus calls (the accessibility switch) meet no bus at once.
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + stranger.filePath(u"no-bus"_s));
    test::giveToStranger(stranger.path());
    QProcess host;
    host.setProcessEnvironment(environment);
    const QStringList command = test::asStranger(
        test::outsideProgram(u"setpriv"_s), test::helperProgram(u"process_limit_host"_s),
        {u"screen-ocr"_s, QString::number(free), QString::number(area.x()), QString::number(area.y()),
         QString::number(area.width()), QString::number(area.height())});
    host.start(command.first(), command.mid(1));
    ASSERT_TRUE(host.waitForStarted(10'000));
    const bool ended = test::pumpUntil([&] { return host.state() == QProcess::NotRunning; }, 240'000);
    if (!ended) host.kill();
    ASSERT_TRUE(ended) << "the recognition never ended";
    const QString output = QString::fromUtf8(host.readAllStandardOutput());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitCode(), 0) << output.toStdString() << host.readAllStandardError().toStdString();
    EXPECT_TRUE(output.startsWith(u"answered ok\n认出 "_s)) << output.toStdString();
    EXPECT_TRUE(output.contains(u"PDF"_s)) << output.toStdString();
    test::endStrangersProcesses();
  }
}

}  // namespace
}  // namespace q7
