// The client against an OpenAI-compatible server written by others
// (@dwmkerr/mock-llm from npm, pinned under tests/fixtures/npm/mock-llm).

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/llm/llm_exception.h"
#include "core/llm/openai_compat_client.h"
#include "services/agent/model_catalog.h"
#include "support/outside_programs.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"
#include "support/paths.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The @ rule answers with the last message's content, which makes the server an echo. A message
// containing error-401 matches both POST rules, so the error test relies on the later rule
// winning; keep the catch-all first. The small chunkSize is what splits an answer into the several
// text chunks the echo test counts.
const char *kConfig = R"yaml(streaming:
  chunkSize: 3
  chunkIntervalMs: 5
rules:
  - path: "/v1/chat/completions"
    method: "POST"
    match: "@"
    response:
      status: 200
      content: |
        {"id": "chatcmpl-1", "object": "chat.completion", "model": "{{jmes request body.model}}",
         "choices": [{"message": {"role": "assistant", "content": "{{jmes request body.messages[-1].content}}"},
                      "finish_reason": "stop"}]}
  - path: "/v1/chat/completions"
    method: "POST"
    match: "contains(body.messages[-1].content, 'error-401')"
    response:
      status: 401
      content: |
        {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "code": "invalid_api_key"}}
  - path: "/v1/models"
    method: "GET"
    response:
      status: 200
      content: |
        {"object": "list", "data": [{"id": "mock-chat"}, {"id": "mock-embedding"}]}
)yaml";

class MockLlm : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString main = test::fixturePath(u"npm/mock-llm/node_modules/@dwmkerr/mock-llm/dist/main.js"_s);
    ASSERT_TRUE(QFile::exists(main)) << "run scripts/setup: " << main.toStdString();
    const test::OutsideProgram node = test::findOutsideProgram(u"node"_s);
    ASSERT_TRUE(node.problem.isEmpty()) << node.problem.toStdString();
    ASSERT_TRUE(dir_.isValid());
    const QString config = dir_.filePath(u"mock-llm.yaml"_s);
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kConfig);
    file.close();
    {
      // Port 0 lets the system pick a free port. The probe's scope ends before node starts,
      // because the server could not bind a port that is still held here.
      QTcpServer probe;
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
      port_ = probe.serverPort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PORT"_s, QString::number(port_));
    env.insert(u"HOST"_s, u"127.0.0.1"_s);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_.path());
    // With both channels merged, output_ receives the ready line as well as any startup error, so
    // the assertion after the wait can print either.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(node.path, {main, u"--config"_s, config});
    ASSERT_TRUE(process_.waitForStarted(10'000)) << process_.errorString().toStdString();
    // The wait also ends when the process exits, so a server that fails to start is reported at
    // once with its output instead of after 30 seconds. That is why the next check looks for the
    // ready text again.
    const bool ready = test::pumpUntil(
        [&] {
          output_ += process_.readAll();
          return output_.contains("server running") || process_.state() == QProcess::NotRunning;
        },
        30'000);
    ASSERT_TRUE(ready && output_.contains("server running")) << output_.toStdString();
  }

  void TearDown() override {
    // This also runs after a failed assertion in SetUp, when the process may not have been
    // started; the state check covers that case.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5'000);
    }
  }

  QString base(const QString &path = u"/v1"_s) const { return u"http://127.0.0.1:%1"_s.arg(port_) + path; }

  OpenAiCompatClient client(const QString &path = u"/v1"_s) const {
    OpenAiCompatClient::Options options;
    options.apiKey = u"sk-mock"_s;
    options.baseUrl = base(path);
    options.model = u"mock-model"_s;
    return OpenAiCompatClient(options);
  }

  // Declared before process_, so it is destroyed after it: the directory is the server's working
  // directory and holds its config.
  QTemporaryDir dir_;
  QProcess process_;
  QByteArray output_;
  quint16 port_ = 0;
};

struct Read {
  QString text;
  int textChunks = 0;
  std::optional<DoneChunk> done;
  std::optional<QString> error;
  std::optional<int> status;
};

// Takes the generator by value so that it lives in this coroutine's frame across the suspensions.
// Chunks read before an LlmException stay in the result beside its message and status; other
// exceptions leave through the task.
QCoro::Task<Read> readAll(QCoro::AsyncGenerator<LlmChunk> stream) {
  Read read;
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (const auto *text = std::get_if<TextChunk>(&*it)) {
        read.text += text->content;
        ++read.textChunks;
      }
      if (const auto *done = std::get_if<DoneChunk>(&*it)) read.done = *done;
      // Resumes the generator, so a failure in the middle of the stream is thrown here and caught
      // below.
      co_await ++it;
    }
  } catch (const LlmException &error) {
    read.error = error.message();
    read.status = error.statusCode();
  }
  co_return read;
}

TEST_F(MockLlm, StreamsAnEchoInSeveralChunks) {
  OpenAiCompatClient echo = client();
  const QString message = u"你好，这是一条测试消息 with ASCII too"_s;
  const Read read = test::await(readAll(echo.stream({ChatMessage::system(u"sys"_s), ChatMessage::user(message)})));
  EXPECT_FALSE(read.error) << read.error->toStdString();
  EXPECT_EQ(read.text, message);
  // More than three pieces shows that the text was put together from a real stream; an answer
  // delivered whole would count as one.
  EXPECT_GT(read.textChunks, 3);
  ASSERT_TRUE(read.done.has_value());
  EXPECT_EQ(read.done->finishReason, u"stop"_s);
}

TEST_F(MockLlm, AnErrorInsideTheStreamFailsWithItsMessage) {
  OpenAiCompatClient echo = client();
  const Read read = test::await(readAll(echo.stream({ChatMessage::user(u"please error-401"_s)})));
  EXPECT_EQ(read.error, u"模型服务回答到一半报错了（Incorrect API key provided.）"_s);
  // The rule's 401 does not show up as a status: the error is read from inside a stream that had
  // already begun, so the exception carries just the message.
  EXPECT_FALSE(read.status.has_value());
}

TEST_F(MockLlm, AWrongAddressGives404WithTheListingHint) {
  // No rule covers /v2, so the model listing tried after the first 404 gets a 404 too, and the
  // message ends with that second failure.
  OpenAiCompatClient wrong = client(u"/v2"_s);
  const Read read = test::await(readAll(wrong.stream({ChatMessage::user(u"hi"_s)})));
  ASSERT_TRUE(read.error.has_value());
  EXPECT_TRUE(read.error->startsWith(u"地址或模型名不对（HTTP 404：Not Found）。"_s)) << read.error->toStdString();
  EXPECT_TRUE(read.error->endsWith(u"（拉模型列表也失败了（HTTP 404））"_s)) << read.error->toStdString();
  EXPECT_EQ(read.status, 404);
}

TEST_F(MockLlm, TheCatalogueListsItsModels) {
  ModelCatalog catalog;
  // The trailing slash must not end up doubled in the listing address. The result keeps
  // mock-embedding, whereas chatModelIds would leave such an id out.
  QCoro::Task<QStringList> fetching = catalog.fetch(u"sk-mock"_s, base(u"/v1/"_s));
  EXPECT_EQ(test::await(std::move(fetching)), (QStringList{u"mock-chat"_s, u"mock-embedding"_s}));
}

}  // namespace
}  // namespace q7
