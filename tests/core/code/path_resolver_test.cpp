/*
 * Checks how path text typed by a user becomes an absolute path, or a refusal whose exact wording
 * matters. Tables of inputs go through one shared loop, which calls resolve() on a resolver built
 * from a fixed environment, home folder and set of known folders, so results don't depend on the
 * machine running them. Windows and POSIX rules get separate tables because separators, roots and
 * drive letters differ. The length limit and the environment lookup are tested on their own.
 */
#include "core/code/path_resolver.h"

#include <gtest/gtest.h>

#include "core/util/file_names.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The explicit length 1 is needed: a view built from the bare pointer would end at the terminator
// and be empty. The rows compare against this one text wherever the NUL sits, so the message must
// not vary with the path or position.
const QString kNul = *nulInPath(QStringView(u"\0", 1));

// Text holding U+0000 at the given place.
QString withNul(QStringView before, QStringView after) { return before.toString() + QChar(0) + after.toString(); }

// Tail of a refusal; rows put the input before it in backquotes. The quoted text is what was
// typed, so `%DEEP1%` appears unexpanded.
const QString kRelative = u" 是相对路径，但不知道相对于哪儿。请给绝对路径，或者用「桌面」「文档」「下载」开头。"_s;
const QString kLeadingBlank = u" 开头有空白字符（空格、制表符或换行）。路径按原样使用，不会替你去掉；删掉开头的空白再来。"_s;

// Downloads is left out on purpose, so that rows naming it reach the "not found" refusal.
// "UserProfile" is in mixed case to be found through %USERPROFILE%. The DEEP chain measures the
// expansion limit: starting at DEEP2 takes five replacements to reach C:\deep, starting at DEEP1
// takes six. NUL brings in its U+0000 only through expansion, so checking the typed text alone
// would miss it.
PathResolver windowsResolver() {
  return PathResolver({{u"UserProfile"_s, u"C:\\Users\\u"_s},
                       {u"A"_s, u"%B%"_s},
                       {u"B"_s, u"C:\\x"_s},
                       {u"EMPTY"_s, QString()},
                       {u"DEEP1"_s, u"%DEEP2%"_s},
                       {u"DEEP2"_s, u"%DEEP3%"_s},
                       {u"DEEP3"_s, u"%DEEP4%"_s},
                       {u"DEEP4"_s, u"%DEEP5%"_s},
                       {u"DEEP5"_s, u"%DEEP6%"_s},
                       {u"DEEP6"_s, u"C:\\deep"_s},
                       {u"NUL"_s, withNul(u"C:\\a.txt", u".bak")}},
                      u"C:\\Users\\u"_s,
                      {{KnownFolder::desktop, u"C:\\Users\\u\\Desktop"_s},
                       {KnownFolder::documents, u"D:\\文档"_s}},
                      PathStyle::windows);
}

struct Case {
  QString input;
  QString expected;  // a path, or the refusal message when error is set
  // False by default, so rows that expect a path can omit it.
  bool error = false;
};

// The expectations are non-fatal, so one bad row doesn't hide the rest. Only PathResolveException
// counts as a refusal; another exception type leaves the loop and fails the test.
void check(const PathResolver &resolver, const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    try {
      const QString resolved = resolver.resolve(c.input);
      EXPECT_FALSE(c.error) << c.input.toStdString() << " resolved to " << resolved.toStdString();
      EXPECT_EQ(resolved, c.expected) << c.input.toStdString();
    } catch (const PathResolveException &e) {
      EXPECT_TRUE(c.error) << c.input.toStdString() << " threw " << e.message().toStdString();
      EXPECT_EQ(e.message(), c.expected) << c.input.toStdString();
    }
  }
}

// Dot segments are resolved after folders and variables are filled in, and ".." stops at the root:
// C:\a\..\..\..\b gives C:\b. For a network path the share belongs to the root, so \\srv\share\..
// stays at the share. In C:\%%A% the first percent sign is literal: the text becomes C:\%%B%, then
// C:\%C:\x.
TEST(PathResolver, WindowsStyle) {
  check(windowsResolver(),
        {
            {u"桌面/报告.docx"_s, u"C:\\Users\\u\\Desktop\\报告.docx"_s},
            {u"Desktop\\报告.docx"_s, u"C:\\Users\\u\\Desktop\\报告.docx"_s},
            {u"DESKTOP"_s, u"C:\\Users\\u\\Desktop"_s},
            // Taken as written: a name with a blank at its end is another
            // name, and a path that begins with one is no absolute path.
            {u"我的文档/a  "_s, u"D:\\文档\\a  "_s},
            {u"  我的文档/a"_s, u"`  我的文档/a`"_s + kLeadingBlank, true},
            {u"\tC:\\a"_s, u"`\tC:\\a`"_s + kLeadingBlank, true},
            {u"doc"_s, u"D:\\文档"_s},
            {u"desktops\\x"_s, u"`desktops\\x`"_s + kRelative, true},
            {u"下载\\a.zip"_s, u"我没探到「下载」在哪儿。请改用绝对路径。"_s, true},
            {u"download"_s, u"我没探到「下载」在哪儿。请改用绝对路径。"_s, true},
            {u"~"_s, u"C:\\Users\\u"_s},
            {u"~/a/../b"_s, u"C:\\Users\\u\\b"_s},
            {u"~\\a"_s, u"C:\\Users\\u\\a"_s},
            {u"~a"_s, u"`~a`"_s + kRelative, true},
            {u"%USERPROFILE%\\a"_s, u"C:\\Users\\u\\a"_s},
            {u"%NOPE%\\a"_s, u"环境变量 `%NOPE%` 没有值，认不出这个路径。请改用绝对路径。"_s, true},
            {u"%EMPTY%\\a"_s, u"环境变量 `%EMPTY%` 没有值，认不出这个路径。请改用绝对路径。"_s, true},
            {u"%A%"_s, u"C:\\x"_s},
            {u"%DEEP2%"_s, u"C:\\deep"_s},
            // Six levels: the fifth pass still leaves a reference, which
            // stays as text and makes the path relative.
            {u"%DEEP1%"_s, u"`%DEEP1%`"_s + kRelative, true},
            {u"C:\\%%A%"_s, u"C:\\%C:\\x"_s},
            {u"C:\\a\\..\\..\\..\\b"_s, u"C:\\b"_s},
            {u"C:\\"_s, u"C:\\"_s},
            {u"C:/"_s, u"C:\\"_s},
            {u"c:/x//y/./"_s, u"c:\\x\\y"_s},
            {u"//srv/share/x/./y"_s, u"\\\\srv\\share\\x\\y"_s},
            {u"\\\\srv\\\\share\\x"_s, u"\\\\srv\\share\\x"_s},
            {u"\\\\srv"_s, u"\\\\srv\\"_s},
            {u"\\\\srv\\share\\.."_s, u"\\\\srv\\share\\"_s},
            {u"C:abc"_s, u"C:\\abc"_s},
            {u"\\temp\\x"_s, u"`\\temp\\x`"_s + kRelative, true},
            {u"temp\\x"_s, u"`temp\\x`"_s + kRelative, true},
            {u"./x"_s, u"`./x`"_s + kRelative, true},
            {u" \t\u3000"_s, u"路径是空的。"_s, true},
            // The system would stop at the NUL and reach another file.
            {withNul(u"C:\\a.txt", u".bak"), kNul, true},
            {withNul(u"", u"C:\\a.txt"), kNul, true},
            {withNul(u"C:\\a.txt", u""), kNul, true},
            {withNul(u"桌面\\a", u"\\b"), kNul, true},
            {u"%NUL%"_s, kNul, true},
        });
}

TEST(PathResolver, LengthLimitCountsEveryUnit) {
  const PathResolver resolver = windowsResolver();
  // The 3 units of the drive prefix plus 4093 make exactly 4096, the longest accepted length.
  const QString ok = u"C:\\"_s + QString(4093, u'a');
  EXPECT_EQ(resolver.resolve(ok), ok);
  // The second input ends in a blank: it counts towards the limit because trailing blanks belong
  // to the name and are not trimmed.
  for (const QString &over : {ok + u'a', ok + u' '}) {
    try {
      resolver.resolve(over);
      // FAIL() returns from the test, so if the first input is accepted the second is not tried.
      FAIL() << "4097 units accepted";
    } catch (const PathResolveException &e) {
      EXPECT_EQ(e.message(), u"路径长得不正常（超过 4096 字符）。"_s);
    }
  }
}

TEST(PathResolver, LookupEnvPrefersTheExactName) {
  const PathResolver resolver({{u"path"_s, u"lower"_s}, {u"PATH"_s, u"upper"_s}, {u"Home"_s, u"h"_s}}, u""_s, {},
                              PathStyle::windows);
  // An exact match wins even though "path" is listed earlier.
  EXPECT_EQ(resolver.lookupEnv(u"PATH"), u"upper"_s);
  // No entry is spelled "Path", so case is ignored; both entries then fit and the one listed first
  // is expected.
  EXPECT_EQ(resolver.lookupEnv(u"Path"), u"lower"_s);
  EXPECT_EQ(resolver.lookupEnv(u"HOME"), u"h"_s);
  EXPECT_FALSE(resolver.lookupEnv(u"NOPE"));
}

// A backslash is an ordinary character here, so /a\b is kept whole and C:\x counts as relative. A
// doubled leading slash collapses instead of opening a network path. Documents has no folder in
// this resolver, hence its refusal.
TEST(PathResolver, PosixStyle) {
  const PathResolver resolver({{u"HOME"_s, u"/home/u"_s}, {u"PROJ"_s, u"/srv/proj"_s}}, u"/home/u"_s,
                              {{KnownFolder::desktop, u"/home/u/桌面"_s}, {KnownFolder::downloads, u"/home/u/Downloads"_s}},
                              PathStyle::posix);
  check(resolver, {
                      {u"桌面/报告.docx"_s, u"/home/u/桌面/报告.docx"_s},
                      {u"Downloads/../x"_s, u"/home/u/x"_s},
                      {u"文档/a"_s, u"我没探到「文档」在哪儿。请改用绝对路径。"_s, true},
                      {u"~"_s, u"/home/u"_s},
                      {u"~/a/../../../../b"_s, u"/b"_s},
                      {u"%PROJ%/src/./main.cpp"_s, u"/srv/proj/src/main.cpp"_s},
                      {u"%NOPE%/a"_s, u"环境变量 `%NOPE%` 没有值，认不出这个路径。请改用绝对路径。"_s, true},
                      {u"//etc///passwd/"_s, u"/etc/passwd"_s},
                      {u"/"_s, u"/"_s},
                      {u"/a\\b"_s, u"/a\\b"_s},
                      {u"/home/u/trail.txt "_s, u"/home/u/trail.txt "_s},
                      {u"/home/u/two\n"_s, u"/home/u/two\n"_s},
                      {u" /home/u/x"_s, u"` /home/u/x`"_s + kLeadingBlank, true},
                      {u"a/b"_s, u"`a/b`"_s + kRelative, true},
                      {u"C:\\x"_s, u"`C:\\x`"_s + kRelative, true},
                      {withNul(u"/home/u/a.txt", u".bak"), kNul, true},
                      {withNul(u"~/", u""), kNul, true},
                  });

  // Without a home folder "~/a" must not become the root-level "/a".
  const PathResolver homeless({}, QString(), {}, PathStyle::posix);
  // A bare "~" is refused as well, instead of resolving to an empty path.
  check(homeless, {{u"~/a"_s, u"`~/a`"_s + kRelative, true}, {u"~"_s, u"`~`"_s + kRelative, true}});
}

}  // namespace
}  // namespace q7
