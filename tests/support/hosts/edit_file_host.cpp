// Runs edit_file once, as a session does, on a file: "the one marked line"
// becomes "the one changed line". Prints "ready" before the call and the
// answer's first word after it, then waits for its input to close, so a
// test can kill it at any moment of the edit, the moment after included.
// A third argument names the list of folders where writes make
// temporaries, told as a started Q7 tells it.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/builtin/edit_file_tool.h"
#include "core/tools/tool_context.h"
#include "core/util/detached.h"
#include "services/fs/leftover_temporaries.h"
#include "services/fs/local_file_backup_store.h"

namespace {

QCoro::Task<> editOnce(QString file, QString backups) {
  auto resolver = std::make_shared<q7::PathResolver>(q7::Environment{}, QString(), q7::KnownFolderMap{},
                                                     q7::PathStyle::posix);
  auto policy = std::make_shared<q7::FilePolicy>(q7::FilePolicy::standard({}, q7::PathStyle::posix));
  q7::EditFileTool tool(std::make_shared<q7::LocalFileBackupStore>(backups), resolver, policy);
  auto context = std::make_shared<q7::ToolContext>(q7::ToolContext::Services{});
  std::puts("ready");
  std::fflush(stdout);
  QCoro::Task<q7::ToolResult> editing = tool.call(
      q7::Json{{"path", file.toStdString()}, {"old_string", "the one marked line"}, {"new_string", "the one changed line"}},
      context);
  const q7::ToolResult result = co_await editing;
  std::printf("%s\n", result.ok ? "ok" : qPrintable(QStringLiteral("failed: ") + result.content));
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  std::shared_ptr<q7::TemporaryFolderList> folders;
  if (argc > 3) {
    folders = std::make_shared<q7::TemporaryFolderList>(
        QString::fromLocal8Bit(argv[3]),
        std::make_shared<const q7::FilePolicy>(q7::FilePolicy::standard(q7::processEnvironment())));
    folders->install();
  }
  QTimer::singleShot(0, [file = QString::fromLocal8Bit(argv[1]), backups = QString::fromLocal8Bit(argv[2])] {
    q7::runDetached(editOnce(file, backups));
  });
  return app.exec();
}
