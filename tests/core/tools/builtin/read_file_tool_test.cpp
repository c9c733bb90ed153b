/*
 * Runs ReadFileTool over real files written for each case and compares its answers, often to the
 * last character: header, numbered lines, continuation hint or refusal. The reads go through one
 * small helper that fills in the path, and the ledger shared with the tool shows afterwards which
 * reads were noted. For line splitting and UTF-8 validity the expected values are not written down
 * but computed by Python in a child process. The tests at the end work at the size limits and
 * build their files from the tool's own constants.
 */
#include "core/tools/builtin/read_file_tool.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>

#include "file_tool_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Follows the path in backquotes. The GBK and the binary case share it, because the tool does not
// tell the two apart.
const QString kNotUtf8 =
    u" 不是 UTF-8 文本（多半是 GBK 编码的老文件，也可能是二进制）。我不会猜着解码——猜错了你拿到的就是乱码，"
    u"然后会基于乱码去改文件。告诉用户这个文件需要另存为 UTF-8。"_s;

class ReadFile : public test::filetools::FileToolTest {
 protected:
  // extra is a copy, so setting the path does not change the caller's arguments; a path already in
  // it would be overwritten.
  ToolResult read(const QString &path, Json extra = Json::object()) {
    extra["path"] = toStd(path);
    return call(tool, extra);
  }

  // resolver and policy are inherited, so they are already built when this initializer runs.
  ReadFileTool tool{resolver, policy};
};

// Builds the expected lines of a window. The width is that of the largest number shown, and each
// line ends in a break, so a window that reaches the end of the file needs chopped(1).
QString numbered(int from, int to, int width) {
  QString out;
  for (int k = from; k <= to; ++k) out += QString::number(k).rightJustified(width, u' ') + u"\tline "_s + QString::number(k) + u'\n';
  return out;
}

TEST_F(ReadFile, Windows) {
  // 500 lines more than the default window of 2000, so a read without arguments has to stop early
  // and name offset 2001.
  QByteArray lines2500;
  for (int k = 1; k <= 2500; ++k) lines2500 += "line " + QByteArray::number(k) + "\n";
  QByteArray lines12;
  for (int k = 1; k <= 12; ++k) lines12 += "line " + QByteArray::number(k) + "\n";

  struct Case {
    const char *name;
    // A literal converted to QByteArray ends at its first NUL, which is why the binary case passes
    // its length of 12.
    QByteArray bytes;
    Json arguments;
    QString expected;  // "@" stands for the path
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"three", "a\nb\nc\n", Json::object(), u"@\t（共 3 行）\n\n1\ta\n2\tb\n3\tc"_s},
      {"no final break", "a\nb", Json::object(), u"@\t（共 2 行）\n\n1\ta\n2\tb"_s},
      {"crlf and lone cr", "a\r\nb\rc\r\n", Json::object(), u"@\t（共 3 行）\n\n1\ta\n2\tb\n3\tc"_s},
      {"bom", "\xEF\xBB\xBFx\n", Json::object(), u"@\t（共 1 行）\n\n1\tx"_s},
      {"last of three", "a\nb\nc\n", {{"offset", 3}}, u"@\t（共 3 行）\n\n3\tc"_s},
      {"offset as text", lines12, {{"offset", "5"}, {"limit", 2}},
       u"@\t（共 12 行，下面给第 5–6 行）\n\n5\tline 5\n6\tline 6\n\n（后面还有 6 行，要看就带 offset: 7）"_s},
      {"padded numbers", lines12, {{"offset", 8}, {"limit", 5}},
       u"@\t（共 12 行）\n\n"_s + numbered(8, 12, 2).chopped(1)},
      {"offset below one", "a\nb\n", {{"offset", -4}, {"limit", 1}},
       u"@\t（共 2 行，下面给第 1–1 行）\n\n1\ta\n\n（后面还有 1 行，要看就带 offset: 2）"_s},
      {"limit below one", "a\nb\n", {{"offset", 2}, {"limit", 0}}, u"@\t（共 2 行）\n\n2\tb"_s},
      {"fractional offset", "a\nb\n", {{"offset", 2.9}}, u"@\t（共 2 行）\n\n2\tb"_s},
      {"past the end", "a\nb\n", {{"offset", 3}}, u"@ 一共 2 行，没有第 3 行。"_s},
      {"bom only", "\xEF\xBB\xBF", Json::object(), u"@ 一共 0 行，没有第 1 行。"_s},
      {"empty", "", Json::object(), u"@\t（空文件）"_s},
      {"trailing spaces", "a  \nb \t \n", Json::object(), u"@\t（共 2 行）\n\n1\ta  \n2\tb"_s},
      {"defaults", lines2500, Json::object(),
       u"@\t（共 2500 行，下面给第 1–2000 行）\n\n"_s + numbered(1, 2000, 4) +
           u"\n（后面还有 500 行，要看就带 offset: 2001）"_s},
      {"gbk", QStringEncoder("GBK").encode(u"中文"_s), Json::object(), u"`@`"_s + kNotUtf8, false},
      {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xd8", 12), Json::object(), u"`@`"_s + kNotUtf8, false},
  };
  for (const Case &c : cases) {
    const QString path = write(QString::fromUtf8(c.name), c.bytes);
    const ToolResult result = read(path, c.arguments);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    // Every "@" is replaced, so neither the file contents nor the messages in the table may
    // contain one.
    EXPECT_EQ(result.content, QString(c.expected).replace(u'@', path)) << c.name;
  }
}

TEST_F(ReadFile, NotesReadsOfTextInTheLedger) {
  // A single line, so offset 9 shows none of it; the ledger must still hold the size and hash of
  // the whole file.
  const QByteArray big = QByteArray(70'000, 'x') + "\n";
  const QString file = write(u"big.txt"_s, big);
  const ToolResult past = read(file, {{"offset", 9}});  // a read past the end is noted too
  EXPECT_EQ(past.content, file + u" 一共 1 行，没有第 9 行。"_s);
  // Asserted, because the record is dereferenced on the following lines.
  ASSERT_TRUE(ledger->recordFor(file));
  EXPECT_EQ(ledger->recordFor(file)->hash, FileToolBase::fileFingerprint(file));
  EXPECT_EQ(ledger->recordFor(file)->bytes, big.size());
  EXPECT_EQ(ledger->recordFor(file)->op, FileLedgerOp::read);

  const QString bomOnly = write(u"bom"_s, "\xEF\xBB\xBF");
  read(bomOnly);
  // The hash covers the raw bytes, byte order mark included, although the mark is stripped from
  // the text.
  EXPECT_EQ(ledger->recordFor(bomOnly)->hash, FileToolBase::fingerprintOf("\xEF\xBB\xBF", 3));

  const ToolResult ok = read(write(u"ok.txt"_s, "a\n"));
  EXPECT_EQ(ok.data, (Json{{"path", toStd(at(u"ok.txt"_s))}, {"lines", 1}}));

  // Two reads that must leave no record: a file of zero bytes, and one that is refused because
  // 0xE9 opens a sequence of three bytes that never comes.
  for (const auto &[name, bytes] : std::vector<std::pair<QString, QByteArray>>{{u"empty"_s, ""}, {u"latin1"_s, "caf\xE9"}}) {
    read(write(name, bytes));
    EXPECT_FALSE(ledger->recordFor(at(name))) << name.toStdString();
  }
}

TEST_F(ReadFile, MissingPathsAndWhatIsNoFile) {
  // Gives the directory one entry, so the answer for its missing neighbour has a name to suggest.
  write(u"there/a.txt"_s, "a");
  EXPECT_EQ(read(at(u"there/b.txt"_s)),
            ToolResult::failure(u"找不到 `"_s + at(u"there/b.txt"_s) + u"`。\n`"_s + at(u"there"_s) + u"` 里有：a.txt"_s));
  EXPECT_EQ(read(at(u"there"_s)),
            ToolResult::failure(u'`' + at(u"there"_s) + u"` 是个目录，不是文件。要看里面有什么用 list_dir。"_s));
  link(at(u"nowhere"_s), u"dangling"_s);
  EXPECT_FALSE(read(at(u"dangling"_s)).ok);

  // Opening a FIFO would wait for a writer for ever; the call answers at once.
  const QString pipe = fifo(u"pipe"_s);
  const QString sock = socket(u"sock"_s);
  // A link is judged by what it leads to, but the message repeats the path that was asked for, not
  // the target.
  const QString pipeLink = link(pipe, u"pipe-link"_s);
  for (const QString &path : {pipe, sock, pipeLink}) {
    EXPECT_EQ(read(path), ToolResult::failure(u'`' + path + u"` 既不是文件也不是目录。"_s)) << path.toStdString();
  }
  // Reading /dev/zero would never come to an end. It is reached through a link here, so a check of
  // the given path alone would miss it.
  const QString zeros = link(u"/dev/zero"_s, u"zeros"_s);
  EXPECT_EQ(read(zeros), ToolResult::failure(u'`' + zeros + u"` 是设备路径，不是普通文件，我不碰。"_s));
}

TEST_F(ReadFile, SplitsLinesAsPythonsUniversalNewlines) {
  // Line ends are \n, \r\n and a lone \r: "a\r\r\nb\n\rc\r" gives a, an empty line, b, an empty
  // line, c. Vertical tab, form feed, U+0085 and U+2028 in the last sample are ordinary
  // characters.
  const std::vector<QByteArray> samples = {
      "",
      "one",
      "one\n",
      "one\r\ntwo\r\n",
      "a\rb\rc",
      "a\r\r\nb\n\rc\r",
      "\n\n\n",
      "\r\n\r",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\r\nx",
      "mixed\nends\r\nhere\rand \xE4\xB8\xAD\xE6\x96\x87\n\n",
      "tab\tand\x0b vertical\x0c feed\xC2\x85 next\xE2\x80\xA8 sep\n",
  };
  QJsonArray paths;
  for (std::size_t i = 0; i < samples.size(); ++i) paths.append(write(u"s%1"_s.arg(i), samples[i]));
  // newline=None turns the three kinds of line end into \n. The script then uses split and not
  // splitlines, which would also break at form feeds and U+2028. The empty piece after a final
  // break is dropped, so an empty file yields no lines at all.
  const QByteArray script =
      "import json, sys\n"
      "out = []\n"
      "for p in json.load(sys.stdin):\n"
      "    with open(p, encoding='utf-8-sig', newline=None) as f:\n"
      "        t = f.read()\n"
      "    lines = t.split('\\n')\n"
      "    if lines and lines[-1] == '':\n"
      "        lines.pop()\n"
      "    out.append(lines)\n"
      "print(json.dumps(out))\n";
  const QByteArray answer = test::filetools::runProgram(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(script)},
                                             QJsonDocument(paths).toJson(QJsonDocument::Compact));
  const QJsonArray expected = QJsonDocument::fromJson(answer).array();
  // If Python fails or prints something else, the parsed array is empty; stopping here keeps the
  // loop from indexing into it.
  ASSERT_EQ(expected.size(), qsizetype(samples.size()));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    QByteArray bytes = samples[i];
    // splitLines expects text without the mark, and Python's utf-8-sig has dropped it on the other
    // side.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.mid(3);
    QStringList ours;
    // The text needs a name: splitLines returns views into it, which would dangle if it were a
    // temporary.
    const QString text = QString::fromUtf8(bytes);
    for (QStringView line : FileToolBase::splitLines(text)) ours << line.toString();
    EXPECT_EQ(ours, expected[qsizetype(i)].toVariant().toStringList()) << i;
    // The empty file has an answer of its own, checked in the Windows test, so only the others
    // also go through the tool.
    if (!samples[i].isEmpty()) {
      const ToolResult result = read(paths[qsizetype(i)].toString());
      ASSERT_TRUE(result.ok) << i;
      // A text without lines answers that line 1 is missing, with no data.
      EXPECT_EQ(result.data ? result.data->value("lines", -1) : 0, ours.size()) << i;
    }
  }
}

TEST_F(ReadFile, AcceptsExactlyWhatPythonsStrictDecoderAccepts) {
  // Seven samples are valid and fifteen are malformed. The one with a NUL states its length, or it
  // would end after three bytes.
  const std::vector<QByteArray> samples = {
      "plain ascii",
      "\xE4\xB8\xAD\xE6\x96\x87",              // 中文
      "\xF0\x9F\x98\x80",                      // outside the BMP
      "\xF4\x8F\xBF\xBF",                      // U+10FFFF
      "\xEF\xBF\xBE\xEF\xBF\xBF",              // noncharacters
      QByteArray("nul\0inside", 10),
      "\xC0\xAF",                              // overlong /
      "\xE0\x80\xAF",                          // overlong, three bytes
      "\xF0\x80\x80\xAF",                      // overlong, four bytes
      "\xC1\xBF",
      "\xED\xA0\x80",                          // CESU high surrogate
      "\xED\xB0\x80",                          // low surrogate
      "\xED\xA0\xBD\xED\xB8\x80",              // CESU pair
      "\xF4\x90\x80\x80",                      // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xE4\xB8",                              // truncated at the end
      "\xE4\xB8x",                             // truncated inside
      "\x80",
      "x\xBF",
      "\xFE\xFF",
      "\xEF\xBB\xBF\xEF\xBB\xBF",              // a second mark is text
  };
  QJsonArray paths;
  for (std::size_t i = 0; i < samples.size(); ++i) paths.append(write(u"u%1"_s.arg(i), samples[i]));
  // Strips one mark by hand and then decodes strictly. The second mark of the last sample
  // therefore remains and decodes as an ordinary character.
  const QByteArray script =
      "import json, sys\n"
      "out = []\n"
      "for p in json.load(sys.stdin):\n"
      "    data = open(p, 'rb').read()\n"
      "    if data.startswith(b'\\xef\\xbb\\xbf'):\n"
      "        data = data[3:]\n"
      "    try:\n"
      "        data.decode('utf-8', 'strict')\n"
      "        out.append(True)\n"
      "    except UnicodeDecodeError:\n"
      "        out.append(False)\n"
      "print(json.dumps(out))\n";
  const QJsonArray expected = QJsonDocument::fromJson(test::filetools::runProgram(
      u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(script)}, QJsonDocument(paths).toJson(QJsonDocument::Compact))).array();
  ASSERT_EQ(expected.size(), qsizetype(samples.size()));
  int refused = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ToolResult result = read(paths[qsizetype(i)].toString());
    // Compared in both directions: refusing valid text fails the test just as accepting malformed
    // bytes does.
    EXPECT_EQ(result.ok, expected[qsizetype(i)].toBool()) << i << ": " << result.content.toStdString();
    if (!result.ok) ++refused;
  }
  // Keeps the comparison from passing emptily, as it would if both sides accepted everything.
  EXPECT_GE(refused, 14);
}

// Checks that a character split by the cap is dropped from the answer and does not make the file
// count as broken UTF-8.
TEST_F(ReadFile, CutsAtFourMebibytesOnACharacterBoundary) {
  // Lines of ten 中 each; the last line runs past the cap, which falls one
  // byte into a character.
  const QByteArray line = QString(10, u'中').toUtf8() + "\n";
  // The lines are 31 bytes each. The first loop stops at 135290 of them, 4193990 bytes, which
  // leaves 314 under the cap of 4194304. The second puts one x in front, so that 313 remain, and
  // 313 = 3 × 104 + 1.
  QByteArray bytes;
  while (bytes.size() + line.size() < ReadFileTool::kReadCap - 300) bytes += line;
  while ((ReadFileTool::kReadCap - bytes.size()) % 3 != 1) bytes.prepend('x');
  // The division ignores the x put in front, which only lengthens the first line: 4193991 / 31 is
  // still 135290.
  const qsizetype lines = bytes.size() / line.size();
  const qsizetype room = ReadFileTool::kReadCap - bytes.size();  // bytes of the last line under the cap
  QByteArray last;
  while (last.size() + 3 <= room) last += "\xE4\xB8\xAD";
  // One byte under the cap is left over. The character added next fills it and runs two bytes
  // past, hence the file size of kReadCap + 2.
  ASSERT_EQ(room - last.size(), 1);
  last += "\xE4\xB8\xAD";
  const QString cut = write(u"cut.txt"_s, bytes + last);
  ASSERT_EQ(QFileInfo(cut).size(), ReadFileTool::kReadCap + 2);

  const ToolResult result = read(cut, {{"offset", lines + 1}});
  ASSERT_TRUE(result.ok) << result.content.left(200).toStdString();
  // 104 whole characters; the lone byte of the next one is not shown.
  const QString shown = QString(room / 3, u'中');
  EXPECT_TRUE(result.content.endsWith(u'\t' + shown + u"\n（文件超过 4 MiB，只读了前面这么多。）"_s))
      << result.content.right(80).toStdString();
  // The line that was cut still counts as a line.
  EXPECT_EQ(result.data, (Json{{"path", toStd(cut)}, {"lines", lines + 1}}));
  // Size and hash in the ledger are those of the whole file, beyond what was read for the answer.
  EXPECT_EQ(ledger->recordFor(cut)->bytes, ReadFileTool::kReadCap + 2);
  EXPECT_EQ(ledger->recordFor(cut)->hash, FileToolBase::fileFingerprint(cut));

  // Exactly at the cap: read whole, no note.
  const QString exact = write(u"exact.txt"_s, bytes + last.left(room - 1) + "\n");
  // 312 bytes of characters and the final break fill the remaining 313 exactly.
  ASSERT_EQ(QFileInfo(exact).size(), ReadFileTool::kReadCap);
  const ToolResult whole = read(exact, {{"offset", lines + 1}});
  EXPECT_TRUE(whole.ok);
  EXPECT_FALSE(whole.content.contains(u"4 MiB"_s));
  EXPECT_TRUE(whole.content.endsWith(u'\t' + QString((room - 1) / 3, u'中'))) << whole.content.right(40).toStdString();
}

TEST_F(ReadFile, KeepsEveryAnswerWithinItsLimit) {
  // One minified line of 4 MiB.
  const QString minified = write(u"min.js"_s, QByteArray(ReadFileTool::kReadCap, 'x'));
  const ToolResult one = read(minified);
  ASSERT_TRUE(one.ok);
  // Bounded from both sides: the answer must fit, yet use nearly all of the room, so cutting the
  // line far too short fails as well.
  EXPECT_LE(one.content.size(), ReadFileTool::kAnswerLimit);
  EXPECT_GT(one.content.size(), ReadFileTool::kAnswerLimit - 1'000);
  EXPECT_TRUE(one.content.startsWith(minified + u"\t（共 1 行）\n\n1\txxxx"_s));
  EXPECT_TRUE(one.content.contains(u"（第 1 行有 4194304 个字符，太长了，只给了开头 "_s));
  // The file is exactly as large as the cap. The line was shortened, but nothing of the file went
  // unread, so this note must not appear.
  EXPECT_FALSE(one.content.contains(u"4 MiB"_s));

  // Long lines: the window ends before the line that would cross the limit
  // and the continuation names it.
  QByteArray three;
  for (int k = 0; k < 3; ++k) three += QByteArray(45'000, char('a' + k)) + "\n";
  const QString wide = write(u"wide.txt"_s, three);
  const ToolResult first = read(wide);
  EXPECT_LE(first.content.size(), ReadFileTool::kAnswerLimit);
  EXPECT_TRUE(first.content.startsWith(wide + u"\t（共 3 行，下面给第 1–2 行）\n\n1\taaa"_s));
  EXPECT_TRUE(first.content.endsWith(u"bbb\n\n（后面还有 1 行，要看就带 offset: 3）"_s));
  // Follows the hint of the first answer: offset 3 continues without a gap or a repeated line, and
  // since nothing remains the header has no range.
  const ToolResult rest = read(wide, {{"offset", 3}});
  EXPECT_TRUE(rest.content.startsWith(wide + u"\t（共 3 行）\n\n3\tccc"_s));
  EXPECT_TRUE(rest.content.endsWith(u"ccc"_s));
}

}  // namespace
}  // namespace q7
