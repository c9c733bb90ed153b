/*
 * Runs an HTTP server as a child node process for the life of one object. start writes the rules
 * into a temporary folder, chooses a port, launches node and pumps until the child has announced
 * itself or ended; url then builds addresses from that same port. Use url only once start has
 * given true, as the port is 0 before.
 */
#pragma once
// An OpenAI-compatible server written by others (@dwmkerr/mock-llm from
// npm, pinned under tests/fixtures/npm/mock-llm), started on a free port
// with the rules given as YAML, and killed when the peer goes.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include "support/wait.h"
#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7::test {

class MockLlmPeer {
 public:
  MockLlmPeer() = default;
  MockLlmPeer(const MockLlmPeer &) = delete;
  MockLlmPeer &operator=(const MockLlmPeer &) = delete;
  ~MockLlmPeer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5'000);
    }
  }

  // False when it did not come up; output() tells why.
  bool start(const QByteArray &yaml) {
    const QString main =
        test::fixturePath(QStringLiteral("npm/mock-llm/node_modules/@dwmkerr/mock-llm/dist/main.js"));
    const OutsideProgram node = findOutsideProgram(QStringLiteral("node"));
    if (!node.problem.isEmpty()) {
      output_ = node.problem.toUtf8();
      return false;
    }
    if (!QFile::exists(main) || !dir_.isValid()) {
      output_ = "the mock-llm package is missing: run scripts/setup";
      return false;
    }
    const QString config = dir_.filePath(QStringLiteral("mock-llm.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(yaml);
    file.close();
    {
      // Port 0 makes the system choose an unused port. The probe lives only in this block, so that
      // its socket is closed before node binds the same number.
      QTcpServer probe;
      if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
      port_ = probe.serverPort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PORT"), QString::number(port_));
    env.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(node.path, {main, QStringLiteral("--config"), config});
    if (!process_.waitForStarted(10'000)) return false;
    const bool ready = pumpUntil(
        [&] {
          // Output is gathered across reads, as the announcement may arrive in pieces. A child
          // that ends early stops the wait too, so the text is looked for once more below.
          output_ += process_.readAll();
          return output_.contains("server running") || process_.state() == QProcess::NotRunning;
        },
        30'000);
    return ready && output_.contains("server running");
  }

  // "http://127.0.0.1:<port>" + path.
  QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }
  const QByteArray &output() const { return output_; }

 private:
  // Declared first and so destroyed last: the folder is the child's working directory and holds
  // its rules, and goes after the process.
  QTemporaryDir dir_;
  QProcess process_;
  QByteArray output_;
  quint16 port_ = 0;
};

}  // namespace q7::test
