#pragma once
// A scratch folder, a session's tool context and the real programs the file
// tools are compared with.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/builtin/file_tool_base.h"
#include "core/tools/q7_tool.h"
#include "core/tools/tool_context.h"
#include "support/wait.h"

namespace q7 {
// A failed comparison shows the result's text and data, not its bytes.
// Internal linkage: other test folders may print results their own way.
[[maybe_unused]] static void PrintTo(const ToolResult &result, std::ostream *out) {
  *out << (result.ok ? "ok: " : "failed: ") << result.content.toStdString();
  if (result.data) *out << " data: " << result.data->dump();
}
}  // namespace q7

namespace q7::test::filetools {

class FileToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString at(const QString &relative) const { return dir.path() + u'/' + relative; }

  // Creates the folders above the file too.
  QString write(const QString &relative, const QByteArray &bytes) const {
    const QString path = at(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }

  QString mkdir(const QString &relative) const {
    EXPECT_TRUE(QDir().mkpath(at(relative)));
    return at(relative);
  }

  QString link(const QString &target, const QString &relative) const {
    EXPECT_TRUE(QFile::link(target, at(relative))) << relative.toStdString();
    return at(relative);
  }

  // A tree of more files than the walk looks at (empty, over seven
  // folders under `relative`); the files the walk leaves unlooked at, found
  // by walking it, as listings keep their order while no name changes.
  QStringList treeOverTheWalkLimit(const QString &relative) const {
    QSet<QString> all;
    for (qint64 i = 0; i < FileToolBase::kWalkLimit + 5; ++i)
      all.insert(write(relative + QStringLiteral("/d%1/f%2").arg(i % 7).arg(i), QByteArray()));
    FileToolBase::walkFiles(at(relative), [&all](const QString &file) { return all.remove(file); });
    QStringList unlooked(all.begin(), all.end());
    unlooked.sort();
    return unlooked;
  }

  QString fifo(const QString &relative) const;
  // Where a write to `path` lands, its folder held, as write_file looks.
  WriteSite siteOf(const QString &path) const;
  // A listening Unix socket, kept open for the fixture's life.
  QString socket(const QString &relative);

  ToolResult call(Q7Tool &tool, Json arguments) {
    // A guard against a hang, not a measure: a loaded machine may be slow.
    return test::await(tool.call(std::move(arguments), context), 240'000);
  }

  QTemporaryDir dir;
  std::shared_ptr<const PathResolver> resolver =
      std::make_shared<PathResolver>(Environment{{QStringLiteral("HOME"), dir.path()}}, dir.path(), KnownFolderMap{},
                                     PathStyle::posix);
  std::shared_ptr<const FilePolicy> policy =
      std::make_shared<FilePolicy>(FilePolicy::standard({}, PathStyle::posix));
  std::shared_ptr<FileContextLedger> ledger = std::make_shared<FileContextLedger>();
  std::shared_ptr<ToolContext> context = std::make_shared<ToolContext>(ToolContext::Services{.files = ledger});

 private:
  std::vector<std::shared_ptr<QObject>> keep_;
};

// Standard output of a program that must exit 0.
QByteArray runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// Lines of a program's output, as a set.
QSet<QString> outputLines(const QByteArray &output);

}  // namespace q7::test::filetools
