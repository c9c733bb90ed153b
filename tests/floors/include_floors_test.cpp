// The map's floors held over the tree's #include lines: a small tree that
// keeps every rule, the same tree with one fault planted per rule and per way
// of writing an include, planted circles of modules inside and outside the
// engine, and the real tree.

#include "include_floors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include "support/paths.h"

namespace q7::test {

// gtest finds this through the namespace of FloorBreach, so it has to stay in q7::test itself;
// inside the unnamed namespace below, the lookup would miss it and a failed comparison would not
// use it.
[[maybe_unused]] static void PrintTo(const FloorBreach &breach, std::ostream *out) {
  *out << breach.file.toStdString() << " includes " << breach.include.toStdString() << ": "
       << breach.rule.toStdString();
}

namespace {

using namespace Qt::StringLiterals;

using Files = QMap<QString, QString>;

// Lays a map of paths and contents out on disk for checkFloors. The folder goes away with the
// object, so root() is of use only while the Tree lives.
class Tree {
 public:
  explicit Tree(const Files &files) {
    for (auto it = files.begin(); it != files.end(); ++it) {
      const QString path = dir_.filePath(it.key());
      // QFile creates no folders, so the parents have to be there before the file is opened.
      QDir().mkpath(QFileInfo(path).path());
      QFile file(path);
      if (file.open(QIODevice::WriteOnly)) file.write(it.value().toUtf8());
    }
  }
  QString root() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// Takes names as the cases write them: one that starts with "<" brings its own brackets, any other
// is put in quotes. An empty list gives an empty text.
QString includes(const QStringList &names) {
  QString text;
  for (const QString &name : names)
    text += name.startsWith(u'<') ? u"#include "_s + name + u'\n' : u"#include \""_s + name + u"\"\n"_s;
  return text;
}

// Every floor as the map draws it, each reaching only down.
const Files kSound{
    {u"src/core/util/text.h"_s, includes({u"<QString>"_s})},
    {u"src/core/util/text.cpp"_s, includes({u"core/util/text.h"_s})},
    {u"src/core/platform/atomic_file.h"_s,
     u"// The body is services/platform/posix_atomic_file (PosixAtomicFile).\n"_s +
         includes({u"<QString>"_s, u"core/util/text.h"_s})},
    {u"src/core/files/file_write.h"_s, includes({u"core/platform/atomic_file.h"_s})},
    {u"src/core/files/file_write.cpp"_s, includes({u"file_write.h"_s, u"../util/text.h"_s, u"<core/util/text.h>"_s})},
    {u"src/services/platform/posix_atomic_file.cpp"_s,
     includes({u"<unistd.h>"_s, u"<sys/stat.h>"_s, u"core/platform/atomic_file.h"_s})},
    {u"src/services/platform/posix_group_guard.cpp"_s, includes({u"group_guard/group_guard_protocol.h"_s})},
    {u"src/services/code/process_code_runner.cpp"_s, includes({u"services/code/background_commands.h"_s})},
    {u"src/services/code/background_commands.cpp"_s, includes({u"services/code/code_runner_platform.h"_s})},
    {u"src/providers/app_state.h"_s, includes({u"core/files/file_write.h"_s, u"services/storage/database.h"_s})},
    {u"src/app/app_main.cpp"_s, includes({u"services/app/app_start.h"_s, u"providers/app_state.h"_s})},
    {u"src/widgets/chat_page_logic.h"_s, includes({u"providers/app_state.h"_s, u"core/view/chat_page.h"_s})},
    {u"src/group_guard/group_guard_protocol.h"_s, includes({u"<cstdint>"_s})},
    {u"src/group_guard/main.cpp"_s, includes({u"<unistd.h>"_s, u"group_guard/group_guard_protocol.h"_s})},
    {u"launcher/src/launcher.cpp"_s, includes({u"<windows.h>"_s, u"launcher.h"_s})},
};

TEST(IncludeFloors, ASoundTreeBreaksNoRule) {
  // Some includes here name files the tree does not hold, such as services/storage/database.h;
  // they still resolve by their first folder. The comment in atomic_file.h names PosixAtomicFile
  // and must not count as a breach.
  const Tree tree(kSound);
  const FloorReport report = checkFloors(tree.root());
  // Shows that the planted files were written and read. Without it an empty tree would pass, as it
  // breaks no rule either.
  EXPECT_EQ(report.filesRead, kSound.size());
  EXPECT_TRUE(report.breaches.isEmpty()) << describe(report).toStdString();
  EXPECT_TRUE(report.cycles.isEmpty()) << describe(report).toStdString();
}

TEST(IncludeFloors, EachPlantedIncludeIsNamedWithItsRule) {
  // include is spelled as includes() takes it, with its brackets if it has them.
  struct Case {
    QString file;
    QString include;
    QString rule;
  };
  // The relative names take different ways through the lookup. "../../src/core/util/text.h" from
  // launcher/src is found on disk, because the sound tree holds that file. "../agent/agent_loop.h"
  // from src/core/util is not there and resolves by its path alone to core/agent/agent_loop.h.
  const QList<Case> cases{
      {u"src/core/files/file_write.cpp"_s, u"services/fs/backups.h"_s, u"src/core never includes services/"_s},
      {u"src/core/files/file_write.cpp"_s, u"<services/storage/database.h>"_s, u"src/core never includes services/"_s},
      {u"src/core/files/file_write.cpp"_s, u"../../services/fs/backups.h"_s, u"src/core never includes services/"_s},
      {u"src/core/util/text.cpp"_s, u"../agent/agent_loop.h"_s,
       u"a kit in core/util never includes a feature folder of core/"_s},
      {u"src/pages/settings_page.cpp"_s, u"<services/storage/settings_store.h>"_s,
       u"the screens never include services/"_s},
      {u"launcher/src/child.cpp"_s, u"../../src/core/util/text.h"_s, u"q7_run links nothing of Q7"_s},
      {u"src/core/platform/atomic_file.h"_s, u"<sys/stat.h>"_s,
       u"a header in core/platform never includes an OS header"_s},
      {u"src/core/util/text.cpp"_s, u"core/agent/agent_loop.h"_s,
       u"a kit in core/util never includes a feature folder of core/"_s},
      {u"src/services/storage/database.cpp"_s, u"providers/app_state.h"_s,
       u"src/core and src/services never include providers/ or a screen folder"_s},
      {u"src/core/view/chat_page.cpp"_s, u"widgets/chat_page_logic.h"_s,
       u"src/core and src/services never include providers/ or a screen folder"_s},
      {u"src/providers/chat_provider.cpp"_s, u"pages/chat_page.h"_s,
       u"src/providers never includes a screen folder"_s},
      {u"src/pages/settings_page.cpp"_s, u"services/storage/settings_store.h"_s,
       u"the screens never include services/"_s},
      {u"launcher/src/child.cpp"_s, u"core/util/text.h"_s, u"q7_run links nothing of Q7"_s},
      {u"src/group_guard/main.cpp"_s, u"<QString>"_s, u"q7-group-guard links nothing but the C library"_s},
      {u"src/group_guard/main.cpp"_s, u"core/util/errors.h"_s, u"q7-group-guard links nothing but the C library"_s},
      {u"src/services/platform/posix_group_guard.cpp"_s, u"group_guard/scan.h"_s,
       u"the engine includes of q7-group-guard only group_guard_protocol.h"_s},
      {u"src/services/code/background_commands.cpp"_s, u"services/code/process_code_runner.h"_s,
       u"the background commands never include the code runner"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file.toStdString() + " includes " + c.include.toStdString());
    // A fresh copy for each case, so planted includes do not add up.
    Files files = kSound;
    // Appends to a file of the sound tree, or starts a new one where the path is not in it, as
    // with src/pages/settings_page.cpp.
    files[c.file] += includes({c.include});
    const Tree tree(files);
    const FloorReport report = checkFloors(tree.root());
    // The report holds the name without its brackets: "<QString>" has 9 characters, and the 7 from
    // position 1 are "QString".
    const QString written = c.include.startsWith(u'<') ? c.include.mid(1, c.include.size() - 2) : c.include;
    // Comparing the whole list also shows that no second rule fires on the same include. The
    // parentheses round FloorBreach keep its commas from splitting the macro's arguments.
    EXPECT_EQ(report.breaches, QList<FloorBreach>{(FloorBreach{c.file, written, c.rule})});
  }
}

TEST(IncludeFloors, ASeamThatNamesItsBodyInCodeIsNamed) {
  Files files = kSound;
  // The same class name already stands in this header's comment, which the sound tree passes; the
  // added line is code. The breach carries the matched name where others carry an include.
  files[u"src/core/platform/atomic_file.h"_s] += u"class PosixAtomicFile;\n"_s;
  const Tree tree(files);
  EXPECT_EQ(checkFloors(tree.root()).breaches,
            QList<FloorBreach>{(FloorBreach{u"src/core/platform/atomic_file.h"_s, u"PosixAtomicFile"_s,
                                            u"a header in core/platform never names its implementation"_s})});
}

TEST(IncludeFloors, CirclesOfModulesAreNamed) {
  struct Case {
    // Names the case in the trace of a failure.
    const char *name;
    Files planted;
    // The members of each circle in name order, and the circles in the order the walk closes them.
    QList<QStringList> cycles;
  };
  // Headers planted empty are there because a module counts only when its header is in the tree:
  // without b.h in the first case, the edge from a to b would be dropped and no circle found. In
  // the second case d reaches a but nothing reaches d, so d stays out of the circle. In the last
  // one "b.h" names no folder and resolves only because the file lies next to its includer.
  const QList<Case> cases{
      {"two modules through their sources",
       {{u"src/core/code/a.h"_s, u""_s},
        {u"src/core/code/a.cpp"_s, includes({u"core/video/b.h"_s})},
        {u"src/core/video/b.h"_s, u""_s},
        {u"src/core/video/b.cpp"_s, includes({u"core/code/a.h"_s})}},
       {{u"core/code/a"_s, u"core/video/b"_s}}},
      {"a header at the end of a long way round",
       {{u"src/core/code/a.h"_s, includes({u"core/code/b.h"_s})},
        {u"src/core/code/b.h"_s, includes({u"core/code/c.h"_s})},
        {u"src/core/code/c.cpp"_s, includes({u"core/code/a.h"_s})},
        {u"src/core/code/c.h"_s, u""_s},
        {u"src/core/code/d.h"_s, includes({u"core/code/a.h"_s})}},
       {{u"core/code/a"_s, u"core/code/b"_s, u"core/code/c"_s}}},
      {"a private header of a module that includes the module",
       {{u"src/core/code/spelling.h"_s, u""_s},
        {u"src/core/code/spelling.cpp"_s, includes({u"core/code/spelling_parts.h"_s})},
        {u"src/core/code/spelling_parts.h"_s, includes({u"core/code/spelling.h"_s})}},
       {{u"core/code/spelling"_s, u"core/code/spelling_parts"_s}}},
      {"a source that includes its own header, and a chain",
       {{u"src/core/code/a.h"_s, includes({u"core/code/b.h"_s})},
        {u"src/core/code/a.cpp"_s, includes({u"core/code/a.h"_s})},
        {u"src/core/code/b.h"_s, includes({u"core/util/text.h"_s})}},
       {}},
      {"two circles apart",
       {{u"src/core/a/x.h"_s, includes({u"core/a/y.h"_s})},
        {u"src/core/a/y.h"_s, includes({u"core/a/x.h"_s})},
        {u"src/core/b/x.h"_s, includes({u"core/b/y.h"_s})},
        {u"src/core/b/y.cpp"_s, includes({u"core/b/x.h"_s})},
        {u"src/core/b/y.h"_s, u""_s}},
       {{u"core/a/x"_s, u"core/a/y"_s}, {u"core/b/x"_s, u"core/b/y"_s}}},
      {"two modules outside the engine",
       {{u"src/services/platform/spawner.h"_s, u""_s},
        {u"src/services/platform/spawner.cpp"_s, includes({u"services/platform/tree_kill.h"_s})},
        {u"src/services/platform/tree_kill.h"_s, u""_s},
        {u"src/services/platform/tree_kill.cpp"_s, includes({u"services/platform/spawner.h"_s})}},
       {{u"services/platform/spawner"_s, u"services/platform/tree_kill"_s}}},
      {"through brackets and a relative name, across folders",
       {{u"src/services/app/start.h"_s, includes({u"<services/video/draft.h>"_s})},
        {u"src/services/video/draft.h"_s, includes({u"../storage/database.h"_s})},
        {u"src/services/storage/database.h"_s, includes({u"services/app/start.h"_s})}},
       {{u"services/app/start"_s, u"services/storage/database"_s, u"services/video/draft"_s}}},
      {"a name next to the includer",
       {{u"src/services/code/a.h"_s, includes({u"b.h"_s})},
        {u"src/services/code/b.h"_s, includes({u"a.h"_s})}},
       {{u"services/code/a"_s, u"services/code/b"_s}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Files files = kSound;
    // Adds the planted files beside the sound ones; none of their paths is in kSound, so nothing
    // there is replaced.
    files.insert(c.planted);
    const Tree tree(files);
    const FloorReport report = checkFloors(tree.root());
    // With two circles the order matters too: the graph is walked in name order, so the one in
    // core/a is closed before the one in core/b.
    EXPECT_EQ(report.cycles, c.cycles) << describe(report).toStdString();
    // The planted includes stay within what the rules allow, so a circle is reported on its own
    // and not as a breach.
    EXPECT_TRUE(report.breaches.isEmpty()) << describe(report).toStdString();
  }
}

TEST(IncludeFloors, TheTreeKeepsEveryFloorAndHasNoCircle) {
  const FloorReport report = checkFloors(sourcePath());
  // A wrong root would read no files and pass both checks below, so the count must first show that
  // the real tree was found.
  EXPECT_GT(report.filesRead, 500);
  EXPECT_TRUE(report.breaches.isEmpty()) << describe(report).toStdString();
  EXPECT_TRUE(report.cycles.isEmpty()) << describe(report).toStdString();
}

}  // namespace
}  // namespace q7::test
