/*
 * Makes the special files a plain write cannot, a FIFO and a listening socket, and runs the real
 * programs that the tools' answers are compared with. A problem in a helper is recorded as a test
 * failure, yet the helper still returns and the test runs on.
 */
#include "file_tool_fixture.h"

#include <QLocalServer>

#include <sys/stat.h>

#include "core/files/file_write.h"
#include "support/outside_programs.h"

namespace q7::test::filetools {

QString FileToolTest::fifo(const QString &relative) const {
  const QString path = at(relative);
  EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
  return path;
}

WriteSite FileToolTest::siteOf(const QString &path) const {
  const BeforeWrite before = lookBeforeWrite(path, false, *policy);
  EXPECT_FALSE(before.refusal) << path.toStdString();
  return before.site;
}

QString FileToolTest::socket(const QString &relative) {
  const QString path = at(relative);
  auto server = std::make_shared<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  EXPECT_TRUE(server->listen(path)) << server->errorString().toStdString();
  EXPECT_TRUE(QFileInfo::exists(path));
  // The fixture shares ownership because QLocalServer stops listening and removes the socket file
  // when it is destroyed.
  keep_.push_back(server);
  return path;
}

QByteArray runProgram(const QString &program, const QStringList &arguments, const QByteArray &input) {
  QProcess process;
  process.start(outsideProgram(program), arguments);
  EXPECT_TRUE(process.waitForStarted(10'000)) << program.toStdString() << " did not start";
  process.write(input);
  // A program that reads its input to the end would otherwise wait for more until the timeout; the
  // channel closes after the queued input is written.
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(120'000)) << program.toStdString() << " did not finish";
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QSet<QString> outputLines(const QByteArray &output) {
  QSet<QString> lines;
  for (const QByteArray &line : output.split('\n'))
    if (!line.isEmpty()) lines.insert(QString::fromUtf8(line));
  return lines;
}

}  // namespace q7::test::filetools
