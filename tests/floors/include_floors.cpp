/*
 * Reads the C and C++ files below src/ and launcher/, resolves what they include to files of src/,
 * and reports both the includes that break a layering rule and the modules that include each other
 * in a circle. The disk is touched only while readTree runs; the rules and the graph then work on
 * strings alone. Two path forms meet in the rules: a source's path keeps its leading src/, while a
 * resolved include has it cut off. A rule that mixes them up never matches and so never reports
 * anything.
 */
#include "include_floors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace q7::test {

using namespace Qt::StringLiterals;

namespace {

struct Include {
  QString name;  // as written
  // Brackets skip the look next to the includer, and only bracketed names can count as OS or
  // library headers.
  bool angled = false;
  // The file of src/ it names ("services/storage/database.h") however it is
  // written: quoted or in brackets, from src/ or relative to the includer.
  std::optional<QString> project;
};

struct Source {
  QString path;  // relative to the tree
  QList<Include> includes;
  QString code;  // without comments
};

// The top folders of src/ an include names the project's files by.
const QStringList kProjectFolders{u"core"_s,  u"services"_s, u"providers"_s,   u"app"_s,
                                  u"design"_s, u"shell"_s,   u"pages"_s,       u"widgets"_s,
                                  u"host"_s,   u"group_guard"_s, u"modules"_s};
// The closing slash keeps a prefix test from taking a folder whose name merely starts the same.
// These are compared with resolved includes, so they carry no src/.
const QStringList kScreens{u"shell/"_s, u"design/"_s, u"pages/"_s, u"widgets/"_s};

// The newline that ends a // comment stays, so the lines around it do not join. The lazy .*? stops
// a block at its first closing mark, so code between two blocks survives.
QString withoutComments(const QString &text) {
  static const QRegularExpression comment(u"//[^\n]*|/\\*.*?\\*/"_s, QRegularExpression::DotMatchesEverythingOption);
  return QString(text).remove(comment);
}

// A quoted name is looked for next to the includer first, then from src/;
// a bracketed one only from src/, which is a public include folder. A name
// that leaves src/ (launcher's own headers) is not the project's.
std::optional<QString> projectFile(const QString &root, const QString &includer, const Include &include) {
  // Relative to the tree: "../util/text.h" in src/core/files/file_write.cpp becomes
  // "src/core/util/text.h". The four characters cut off further down are its "src/".
  const QString nextTo = QDir::cleanPath(QFileInfo(includer).path() + u'/' + include.name);
  if (!include.angled && QFileInfo::exists(QDir(root).filePath(nextTo))) {
    if (!nextTo.startsWith(u"src/"_s)) return std::nullopt;
    return nextTo.mid(4);
  }
  // Folds inner dots, so "core/../services/a.h" is judged as "services/a.h".
  const QString fromSrc = QDir::cleanPath(include.name);
  if (fromSrc.startsWith(u"../"_s)) {
    // Not found (a planted tree need not hold it): read as the includer's.
    if (include.angled || !nextTo.startsWith(u"src/"_s)) return std::nullopt;
    // For src/core/files/file_write.cpp, "../../services/fs/backups.h" gives
    // "services/fs/backups.h" even when no such file exists.
    return nextTo.mid(4);
  }
  // The first folder alone decides here, without a look at the disk: "core/util/text.h" is the
  // project's, "QString" and "launcher.h" are not.
  if (!kProjectFolders.contains(fromSrc.section(u'/', 0, 0))) return std::nullopt;
  return fromSrc;
}

// A missing top folder yields no files, and a file that cannot be opened is left out, so neither
// adds to the count in the report.
QList<Source> readTree(const QString &root) {
  static const QRegularExpression include(u"^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"_s,
                                          QRegularExpression::MultilineOption);
  QList<Source> sources;
  for (const QString &top : {u"src"_s, u"launcher"_s}) {
    QDirIterator each(QDir(root).filePath(top), {u"*.h"_s, u"*.c"_s, u"*.cpp"_s}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (each.hasNext()) {
      const QString path = each.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      Source source;
      source.path = QDir(root).relativeFilePath(path);
      const QString text = QString::fromUtf8(file.readAll());
      source.code = withoutComments(text);
      // Includes come from the raw text; the stripped copy serves namedImplementation only.
      for (auto match = include.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        Include named{found.captured(2), found.captured(1) == u"<", std::nullopt};
        // Needs source.path already relative to the tree, since projectFile joins the include's
        // name to it.
        named.project = projectFile(root, source.path, named);
        source.includes.append(std::move(named));
      }
      sources.append(std::move(source));
    }
  }
  // Directory order is not fixed. Sorting gives the breaches the same order on each run.
  std::sort(sources.begin(), sources.end(), [](const Source &a, const Source &b) { return a.path < b.path; });
  return sources;
}

bool isProject(const Include &include) { return include.project.has_value(); }

// The project file named, read from src/; empty for any other include.
QString projectName(const Include &include) { return include.project.value_or(QString()); }

bool startsWithAny(const QString &text, const QStringList &heads) {
  return std::any_of(heads.begin(), heads.end(), [&](const QString &head) { return text.startsWith(head); });
}

// Headers of the operating system rather than of C, C++, Qt or a library.
bool isOsHeader(const Include &include) {
  // Folders match as prefixes and files by their whole name: <sys/stat.h> is caught by "sys/",
  // <unistd.h> by the list below.
  static const QStringList folders{u"sys/"_s, u"linux/"_s, u"asm/"_s,    u"xcb/"_s,
                                   u"X11/"_s, u"netinet/"_s, u"arpa/"_s, u"net/"_s};
  static const QStringList files{u"unistd.h"_s,  u"fcntl.h"_s,   u"poll.h"_s,    u"signal.h"_s,  u"pthread.h"_s,
                                 u"dirent.h"_s,  u"dlfcn.h"_s,   u"spawn.h"_s,   u"termios.h"_s, u"pwd.h"_s,
                                 u"grp.h"_s,     u"sched.h"_s,   u"execinfo.h"_s, u"syslog.h"_s, u"windows.h"_s,
                                 u"winuser.h"_s, u"shellapi.h"_s, u"io.h"_s,     u"direct.h"_s};
  return include.angled && (startsWithAny(include.name, folders) || files.contains(include.name));
}

// Knows a library by how its bracketed name starts. Headers of C and of the OS do not count, so
// <unistd.h> stays allowed where this test forbids libraries.
bool isLibraryOfItsOwn(const Include &include) {
  return include.angled && (include.name.startsWith(u'Q') || include.name.startsWith(u"nlohmann/"_s) ||
                            include.name.startsWith(u"gtest/"_s));
}

// breaks answers true for a breach, and words goes unchanged into the report, where the tests
// compare it letter by letter.
struct IncludeRule {
  QString words;
  std::function<bool(const QString &file, const Include &include)> breaks;
};

// Built on the first call and shared after that. The rules are independent: checkFloors asks each
// one about each include, so one include can be reported more than once, in the order of this
// list.
const QList<IncludeRule> &includeRules() {
  static const QList<IncludeRule> rules{
      {u"src/core never includes services/"_s,
       [](const QString &file, const Include &include) {
         return file.startsWith(u"src/core/"_s) && isProject(include) && projectName(include).startsWith(u"services/"_s);
       }},
      {u"a header in core/platform never includes an OS header"_s,
       [](const QString &file, const Include &include) {
         // Only headers are held to this; a .cpp in the same folder may include OS headers.
         return file.startsWith(u"src/core/platform/"_s) && file.endsWith(u".h"_s) && isOsHeader(include);
       }},
      {u"a kit in core/util never includes a feature folder of core/"_s,
       [](const QString &file, const Include &include) {
         // Looks at core/ includes alone, so a kit that includes services/ is reported once, by
         // the first rule.
         return file.startsWith(u"src/core/util/"_s) && isProject(include) && projectName(include).startsWith(u"core/"_s) &&
                !startsWithAny(projectName(include), {u"core/util/"_s, u"core/platform/"_s});
       }},
      {u"src/core and src/services never include providers/ or a screen folder"_s,
       [](const QString &file, const Include &include) {
         return startsWithAny(file, {u"src/core/"_s, u"src/services/"_s}) && isProject(include) &&
                startsWithAny(projectName(include), kScreens + QStringList{u"providers/"_s, u"app/"_s});
       }},
      {u"src/providers never includes a screen folder"_s,
       [](const QString &file, const Include &include) {
         return file.startsWith(u"src/providers/"_s) && isProject(include) &&
                startsWithAny(projectName(include), kScreens + QStringList{u"app/"_s});
       }},
      {u"the screens never include services/"_s,
       [](const QString &file, const Include &include) {
         return startsWithAny(file, {u"src/shell/"_s, u"src/design/"_s, u"src/pages/"_s, u"src/widgets/"_s}) &&
                isProject(include) && projectName(include).startsWith(u"services/"_s);
       }},
      {u"q7_run links nothing of Q7"_s,
       [](const QString &file, const Include &include) {
         return file.startsWith(u"launcher/"_s) && (isProject(include) || isLibraryOfItsOwn(include));
       }},
      {u"q7-group-guard links nothing but the C library"_s,
       [](const QString &file, const Include &include) {
         // The program's own headers are exempt, and so are bracketed C and OS headers, which are
         // neither project files nor known libraries.
         return file.startsWith(u"src/group_guard/"_s) &&
                ((isProject(include) && !projectName(include).startsWith(u"group_guard/"_s)) || isLibraryOfItsOwn(include));
       }},
      {u"the engine includes of q7-group-guard only group_guard_protocol.h"_s,
       [](const QString &file, const Include &include) {
         return !file.startsWith(u"src/group_guard/"_s) && isProject(include) &&
                projectName(include).startsWith(u"group_guard/"_s) &&
                projectName(include) != u"group_guard/group_guard_protocol.h"_s;
       }},
      {u"the background commands never include the code runner"_s,
       [](const QString &file, const Include &include) {
         // The dot at the end of the prefix covers the header and the source but no file with a
         // longer base name.
         return file.startsWith(u"src/services/code/background_commands."_s) && isProject(include) &&
                projectName(include) == u"services/code/process_code_runner.h"_s;
       }},
  };
  return rules;
}

// A seam's header that names its body: the body's folder or one of its
// classes, in code rather than in the comment that points a reader there.
std::optional<QString> namedImplementation(const Source &source) {
  if (!source.path.startsWith(u"src/core/platform/"_s) || !source.path.endsWith(u".h"_s)) return std::nullopt;
  // The capital after Posix or Linux is required, so "PosixAtomicFile" matches while
  // "posix_atomic_file" does not. Only the first match is returned, so a header gets at most one
  // such breach.
  static const QRegularExpression body(u"services/platform|\\bPosix[A-Z]\\w*|\\bLinux[A-Z]\\w*"_s);
  const QRegularExpressionMatch found = body.match(source.code);
  if (!found.hasMatch()) return std::nullopt;
  return found.captured(0);
}

// "core/util/clock.h" and "core/util/clock.cpp" both give "core/util/clock". Only the last suffix
// goes: "a.b.cpp" gives "a.b".
QString moduleOf(const QString &path) {
  const QFileInfo info(path);
  return info.path() + u'/' + info.completeBaseName();
}

// Strongly connected parts of the module graph with more than one member
// (Tarjan's walk, kept explicit so a long chain cannot exhaust the stack).
QList<QStringList> circlesOf(const QMap<QString, QSet<QString>> &graph) {
  // index is the order of first visit, low the smallest index found reachable among nodes still on
  // the stack. For a→b→c→a they start as 0, 1, 2; c sees a and its low becomes 0, which passes
  // back to b. Only a ends with low equal to index, so c, b and a come off the stack as one
  // circle.
  QMap<QString, int> index;
  QMap<QString, int> low;
  QSet<QString> onStack;
  QStringList stack;
  QList<QStringList> circles;
  int next = 0;
  // Stands in for one recursive call: at is the next edge to follow when the walk comes back to
  // this node.
  struct Frame {
    QString node;
    QStringList edges;
    qsizetype at = 0;
  };
  // Each node is tried as a start because the graph may fall into unconnected parts. Keys come in
  // name order, which keeps the order of the circles steady.
  for (auto start = graph.begin(); start != graph.end(); ++start) {
    if (index.contains(start.key())) continue;
    QList<Frame> walk;
    const auto enter = [&](const QString &node) {
      index[node] = low[node] = next++;
      stack.append(node);
      onStack.insert(node);
      QStringList edges = graph.value(node).values();
      // A QSet has no fixed order, so the edges are sorted to make the walk repeatable.
      edges.sort();
      walk.append({node, edges, 0});
    };
    enter(start.key());
    while (!walk.isEmpty()) {
      Frame &frame = walk.last();
      if (frame.at < frame.edges.size()) {
        // Copied out, with at already moved on, because enter appends to walk and may move its
        // frames. After enter, frame must not be used again, and the loop goes round to fetch it
        // anew.
        const QString to = frame.edges[frame.at++];
        if (!index.contains(to)) {
          enter(to);
        } else if (onStack.contains(to)) {
          // A visited node that has left the stack belongs to a finished part and must not lower
          // this one.
          low[frame.node] = std::min(low[frame.node], index[to]);
        }
        continue;
      }
      // Copied because removeLast destroys the frame it lives in.
      const QString node = frame.node;
      walk.removeLast();
      if (!walk.isEmpty()) low[walk.last().node] = std::min(low[walk.last().node], low[node]);
      // A low below its own index means the node belongs to an earlier one's part, so it waits on
      // the stack until that one is closed.
      if (low[node] != index[node]) continue;
      QStringList members;
      QString member;
      do {
        member = stack.takeLast();
        onStack.remove(member);
        members.append(member);
      } while (member != node);
      // A part of one is a module in no circle; checkFloors adds no edge from a module to itself.
      if (members.size() > 1) {
        members.sort();
        circles.append(members);
      }
    }
  }
  return circles;
}

}  // namespace

FloorReport checkFloors(const QString &treeRoot) {
  FloorReport report;
  const QList<Source> sources = readTree(treeRoot);
  report.filesRead = int(sources.size());

  // Gathered over all sources before the graph is built, since an include may name a module that
  // sorts later. Only a module with a header in the tree can be reached.
  QSet<QString> modules;
  for (const Source &source : sources)
    if (source.path.startsWith(u"src/"_s) && source.path.endsWith(u".h"_s)) modules.insert(moduleOf(source.path.mid(4)));

  QMap<QString, QSet<QString>> graph;
  for (const Source &source : sources) {
    for (const Include &include : source.includes)
      for (const IncludeRule &rule : includeRules())
        if (rule.breaks(source.path, include)) report.breaches.append({source.path, include.name, rule.words});
    if (const std::optional<QString> named = namedImplementation(source))
      report.breaches.append({source.path, *named, u"a header in core/platform never names its implementation"_s});

    // Files of launcher/ are held to the rules above but have no place in the graph.
    if (!source.path.startsWith(u"src/"_s)) continue;
    const QString module = moduleOf(source.path.mid(4));
    // The header and the source of a module add to the same set, which is how a circle can close
    // through .cpp files alone.
    QSet<QString> &reaches = graph[module];
    for (const Include &include : source.includes) {
      // Also drops includes outside the project, whose name is empty here.
      if (!projectName(include).endsWith(u".h"_s)) continue;
      const QString other = moduleOf(projectName(include));
      if (other != module && modules.contains(other)) reaches.insert(other);
    }
  }
  report.cycles = circlesOf(graph);
  return report;
}

// Gives an empty string when there is nothing to report.
QString describe(const FloorReport &report) {
  QStringList lines;
  for (const FloorBreach &breach : report.breaches)
    lines << breach.file + u" includes "_s + breach.include + u": "_s + breach.rule;
  for (const QStringList &cycle : report.cycles) lines << u"modules in a circle: "_s + cycle.join(u", "_s);
  return lines.join(u'\n');
}

}  // namespace q7::test
