// The real program while an answer streams, driven from outside as a user
// drives it (tests/support/program_scene.h), against a local model server
// that streams at a set pace (tests/support/paced_answer_server.h): what
// the SQLite file holds when the service breaks the answer off, when the
// window is closed or SIGTERM comes in the middle of it, and what the next
// request tells the model of an answer that was cut.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

#include "core/agent/context_fit.h"
#include "core/models/chat_message.h"
#include "support/headless_desktop.h"
#include "support/paced_answer_server.h"
#include "support/program_scene.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::PacedAnswerServer;
using test::ProgramScene;
using test::pumpUntil;

constexpr char kMarker[] = "answer-for-the-test";

struct Scene {
  test::HeadlessDesktop desktop{{.windowManager = true, .screen = QStringLiteral("1280x1024x24")}};
  PacedAnswerServer server;
  std::unique_ptr<ProgramScene> program;

  explicit Scene(PacedAnswerServer::Script script) : server(std::move(script)) {}

  // Starts the program and asks the question that gets the long answer.
  void startAndAsk() {
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    ASSERT_TRUE(server.listening());
    program = std::make_unique<ProgramScene>(desktop, server.url(u"/v1"_s));
    ASSERT_TRUE(program->ok()) << program->error().toStdString();
    program->start();
    ASSERT_TRUE(program->logged("[app] splash done")) << program->log().toStdString();
    ASSERT_TRUE(program->send(QString::fromLatin1(kMarker), [&] { return server.answerRequests().size() == 1; }))
        << program->log().toStdString();
  }

  // The stored answer once it holds at least chars characters and is cut
  // by cause (0: not cut).
  std::optional<ProgramScene::StoredAnswer> storedOnce(qint64 chars, int cause) {
    std::optional<ProgramScene::StoredAnswer> answer;
    pumpUntil(
        [&] {
          answer = program->storedAnswer();
          return answer && answer->chars >= chars && answer->cut == cause;
        },
        180'000);
    return answer;
  }
};

// The messages a request sent, as JSON.
QJsonArray sentMessages(const QByteArray &body) {
  return QJsonDocument::fromJson(body).object().value(u"messages"_s).toArray();
}

// The service sends part of the answer and closes the connection: the
// stored answer is marked cut by the service, and the next request tells
// the model the answer was broken off rather than passing it off as
// finished.
TEST(ProgramAnswer, AnAnswerTheServiceBrokeOffIsStoredCutAndSentOnAsUnfinished) {
  constexpr qint64 kSent = 3'000;
  Scene scene({.marker = kMarker, .answerChars = kSent, .charsPerSecond = 10'000, .finish = false});
  scene.startAndAsk();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(pumpUntil([&] { return scene.server.answerEnded(); }, 180'000));
  // What came is kept, without the blanks at its ends.
  const QString partial = PacedAnswerServer::answerText(0, kSent).trimmed();
  const auto stored = scene.storedOnce(partial.size(), int(CutCause::serviceBroke));
  ASSERT_TRUE(stored) << scene.program->log().toStdString();
  EXPECT_EQ(stored->chars, partial.size());
  EXPECT_EQ(stored->cut, int(CutCause::serviceBroke)) << scene.program->log().toStdString();

  // The program is idle again: the next words go out, with the cut answer
  // marked as unfinished in what the model reads.
  const int before = scene.server.requestCount();
  ASSERT_TRUE(scene.program->send(u"go on"_s, [&] { return scene.server.requestCount() > before; }));
  QJsonArray next;
  for (const QByteArray &body : scene.server.bodies())
    if (body.contains("go on")) next = sentMessages(body);
  ASSERT_FALSE(next.isEmpty());
  const QString unfinished = QString::fromUtf16(kUnfinishedNote);
  int answers = 0;
  for (const auto &value : next) {
    const QJsonObject message = value.toObject();
    if (message.value(u"role"_s).toString() != u"assistant"_s) continue;
    ++answers;
    EXPECT_EQ(message.value(u"content"_s).toString(), partial + unfinished);
  }
  EXPECT_EQ(answers, 1);
  scene.program->closeWindow();
  ASSERT_TRUE(pumpUntil([&] { return !scene.program->running(); }, 120'000)) << scene.program->log().toStdString();
}

// The window closed, or SIGTERM, while an answer streams: the program ends
// on its own and the answer is stored as far as it came.
TEST(ProgramAnswer, ClosingOrSigtermDuringAnAnswerEndsTheProgramWithTheAnswerStored) {
  enum class End { window, sigterm };
  const std::pair<const char *, End> rows[] = {{"window closed", End::window}, {"SIGTERM", End::sigterm}};
  for (const auto &[name, end] : rows) {
    SCOPED_TRACE(name);
    Scene scene({.marker = kMarker, .answerChars = 400'000, .charsPerSecond = 20'000});
    scene.startAndAsk();
    ASSERT_FALSE(HasFailure());
    // Some of it stored as it streams first.
    ASSERT_TRUE(scene.storedOnce(1, int(CutCause::closed))) << scene.program->log().toStdString();
    if (end == End::window) scene.program->closeWindow();
    else ::kill(pid_t(scene.program->process().processId()), SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return !scene.program->running(); }, 120'000)) << scene.program->log().toStdString();
    EXPECT_EQ(scene.program->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(scene.program->process().exitCode(), 0);
    EXPECT_FALSE(scene.program->log().contains("退出前收尾失败")) << scene.program->log().toStdString();
    EXPECT_FALSE(scene.server.answerEnded());
    const auto stored = scene.program->storedAnswer();
    ASSERT_TRUE(stored);
    EXPECT_GT(stored->chars, 0);
    EXPECT_LE(stored->chars, scene.server.written());
    // The words stored are the words streamed, up to where they stopped.
    EXPECT_EQ(stored->tail, PacedAnswerServer::answerText(0, stored->chars).right(40));
  }
}

}  // namespace
}  // namespace q7
