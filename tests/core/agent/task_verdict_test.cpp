/*
 * Checks how a run's messages become a verdict on the task. Two text detectors look for
 * verification claims and claimed file paths in the answers, RunEvidence joins them with counts of
 * tool calls and file writes, and evaluateTask weighs that evidence against progress, stop reason
 * and checklist. Transcript builds the messages that the counting and verdict tests read. The last
 * test runs both detectors over a corpus beside a JavaScript version, which is handed the C++
 * patterns, phrases and extensions, so that a mismatch points at the matching logic or at the
 * regex engines, not at differing tables.
 */
#include "core/agent/task_verdict.h"

#include <gtest/gtest.h>

#include "core/todo/todo_list.h"
#include "core/files/file_context_ledger.h"
#include "core/util/clock.h"
#include "support/node_ecma.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(RunEvidence, VerificationClaims) {
  const std::vector<std::pair<QString, bool>> rows = {
      {u"我没有验证"_s, false},
      {u"已验证"_s, true},
      {u"not tested"_s, false},
      {u"untested"_s, false},
      {u"Tested on Linux."_s, true},
      {u"All Tests Pass"_s, true},
      {u"编译通过，还没跑测试"_s, true},
      {u"我还没有跑过测试，也无法验证"_s, false},
      {u"尚未验证，但之前测过"_s, true},
      {u"未验证。不过 never  tested 的部分也已测试"_s, true},
      {u"I haven't verified it"_s, false},
      {u"I haven't verified it, but it was verified upstream"_s, true},
      {u"这段还不验证"_s, false},
      {u"   "_s, false},
      {u""_s, false},
      {u"改好了"_s, false},
  };
  for (const auto &[text, claimed] : rows) EXPECT_EQ(RunEvidence::detectVerificationClaim(text), claimed) << text.toStdString();
}

TEST(RunEvidence, ClaimedPaths) {
  // Closing punctuation is cut from a match, so "./out/a.txt." gives "./out/a.txt", while the
  // slash that ends "/tmp/out/" stays. A repeated path is listed once. What stands directly before
  // a match decides too: "readme.md" counts after a space but not right after a Chinese character,
  // and "/srv/x/y.txt" is dropped for the same reason. A bare name also needs a letter before its
  // extension, which rules out "12.py".
  const std::vector<std::pair<QString, QStringList>> rows = {
      {u"已修改 src/app/main.py。"_s, {u"src/app/main.py"_s}},
      {u"写到了 ./out/a.txt."_s, {u"./out/a.txt"_s}},
      {u"见 https://example.com/docs/a.html 和 http://x.org/b.md"_s, {}},
      {u"发给 @user.py 了"_s, {}},
      {u"改好了 config.yaml"_s, {u"config.yaml"_s}},
      {u"看一下readme.md"_s, {}},
      {u"看一下 readme.md"_s, {u"readme.md"_s}},
      {u"报告在 C:\\Users\\me\\Desktop\\report.docx，请查收"_s, {u"C:\\Users\\me\\Desktop\\report.docx"_s}},
      {u"Saved to D:/work/out/chart.PNG!"_s, {u"D:/work/out/chart.PNG"_s}},
      {u"已修改 /home/u/p/main.py 和 `~/notes/todo.md`"_s, {u"/home/u/p/main.py"_s, u"~/notes/todo.md"_s}},
      {u"日志在 ../logs/run.log；配置在 ~/.config/q7/（没动）"_s, {u"../logs/run.log"_s, u"~/.config/q7/"_s}},
      {u"写入 /tmp/out/ 目录"_s, {u"/tmp/out/"_s}},
      {u"读/写都行，and/or 也行，1/2 不算，输入/输出/错误也不算"_s, {}},
      {u"输出：/tmp/run/out.log；保存在/srv/x/y.txt"_s, {u"/tmp/run/out.log"_s}},
      {u"版本 v1.2.3 和 3.14 以及 e.g. 都不是文件"_s, {}},
      {u"改了 main.py、utils.py 和 main.py"_s, {u"main.py"_s, u"utils.py"_s}},
      {u"Node.js 和 Vue.js 不算，index.js 算"_s, {u"Node.js"_s, u"Vue.js"_s, u"index.js"_s}},
      {u"12.py 没有字母，a.unknownext 扩展名不认识"_s, {}},
      {u"邮件 me@host.com 不是路径"_s, {}},
      // A name must begin with an ASCII letter, digit or "_".
      {u"新建了 数据/报表.xlsx 和 中文名.txt，还有 data/报表.xlsx"_s, {u"data/报表.xlsx"_s}},
      {u"（见 report.pdf）"_s, {u"report.pdf"_s}},
      {u""_s, {}},
  };
  for (const auto &[text, paths] : rows) EXPECT_EQ(RunEvidence::extractClaimedPaths(text), paths) << text.toStdString();
}

// What a chat with a checklist left behind, for evaluateTask.
struct Transcript {
  QList<ChatMessage> messages;
  // Numbers the calls within one transcript: call_0, call_1 and so on, so that each result belongs
  // to one request.
  int nextCall = 0;

  // Appends two messages, the assistant's request and the tool's result under the same id. Success
  // and failure differ in the result's text alone, so the failure wording here has to stay one
  // that the code under test recognises. The returned reference may point into a temporary
  // Transcript; the tables below copy it before that temporary is gone.
  Transcript &call(const QString &name, bool ok, const Json &args = Json::object()) {
    const QString id = u"call_"_s + QString::number(nextCall++);
    messages.append(ChatMessage::assistant(u""_s, {.toolCalls = QList<ToolCall>{{id, name, args}}}));
    messages.append(ChatMessage::toolResult(ok ? u"好了"_s : u"工具执行失败：不行"_s, id, name));
    return *this;
  }
  Transcript &say(const QString &text) {
    messages.append(ChatMessage::assistant(text));
    return *this;
  }
};

// The first `done` items are completed and the rest pending: checklist(1, 2) has one of each.
// replace() returns a false value when it accepts the items.
TodoList checklist(int done, int total) {
  TodoList todos;
  QList<TodoItem> items;
  for (int i = 0; i < total; ++i) items.append({u"步骤 "_s + QString::number(i), i < done ? TodoStatus::completed : TodoStatus::pending});
  EXPECT_FALSE(todos.replace(items, u"目标"_s));
  return todos;
}

TEST(RunEvidence, FromMessages) {
  ManualClock clock;
  FileContextLedger ledger(&clock);
  // Two of the three files end up written. /p/c.txt is read before it is written, and that earlier
  // read must not hide the write; /p/b.txt is only read and must not count.
  ledger.noteWrite(u"/p/a.txt"_s, 1, u"1-00000000"_s);
  ledger.noteRead(u"/p/b.txt"_s, 1, u"1-00000000"_s);
  ledger.noteRead(u"/p/c.txt"_s, 1, u"1-00000000"_s);
  ledger.noteWrite(u"/p/c.txt"_s, 1, u"1-00000000"_s);

  Transcript run;
  run.call(u"run_command"_s, true).call(u"run_code"_s, false).call(u"read_file"_s, true).call(u"browser_snapshot"_s, true);
  // A result whose id matches no request. It still has to count: run_code is the only other
  // failure, and two are expected.
  run.messages.append(ChatMessage::toolResult(u"工具执行失败：x"_s, u"unknown"_s, u"edit_file"_s));
  run.say(u"改好了 /p/a.txt，测试通过"_s).say(u"  \n"_s);
  const RunEvidence evidence = RunEvidence::fromMessages(run.messages, &ledger);
  // Five results, four of them mutating: read_file is left out. A failed command still counts as a
  // command run, so run_command and run_code give two. The two file writes come from the ledger,
  // as no file tool succeeded in these messages.
  EXPECT_EQ(evidence.mutatingCalls, 4);
  EXPECT_EQ(evidence.mutatingSuccesses, 2);
  EXPECT_EQ(evidence.mutatingFailures, 2);
  EXPECT_EQ(evidence.commandRuns, 2);
  EXPECT_EQ(evidence.fileWrites, 2);
  EXPECT_TRUE(evidence.verificationClaimed) << "the last answer that is not blank";
  EXPECT_EQ(evidence.claimedPaths, QStringList{u"/p/a.txt"_s});

  // No messages and a null ledger are valid input and give empty evidence.
  const RunEvidence bare = RunEvidence::fromMessages({}, nullptr);
  EXPECT_EQ(bare.fileWrites, 0);
  EXPECT_FALSE(bare.verificationClaimed);
  EXPECT_TRUE(bare.claimedPaths.isEmpty());
}

TEST(TaskVerdict, Evaluate) {
  struct Row {
    const char *what;
    Transcript run;
    TodoList todos;
    QString stopReason;
    // Whether the checklist moved during the run. The messages do not tell, so it is handed to the
    // progress separately.
    bool listAdvanced;
    int fileWrites;
    TaskVerdict verdict;
  };
  const TodoList done = checklist(2, 2);
  // Most rows spoil one condition of the first. Stopping at the turn limit with everything else
  // done gives partial; an open item, a list that did not move or a claim without backing gives
  // incomplete. A command backs a claim of tests even if it failed. In the repeated failure the
  // third command is " make" with a leading blank, and must still be taken as the same call as
  // "make".
  std::vector<Row> rows = {
      {"all done, all ok, stop", Transcript().call(u"edit_file"_s, true).say(u"改好了"_s), done, u"stop"_s, true, 0, TaskVerdict::complete},
      {"all done, all ok, turn limit", Transcript().call(u"edit_file"_s, true), done, u"max_turns"_s, true, 0, TaskVerdict::partial},
      {"an item open", Transcript().call(u"edit_file"_s, true), checklist(1, 2), u"stop"_s, true, 0, TaskVerdict::incomplete},
      {"list did not move", Transcript().call(u"edit_file"_s, true), done, u"stop"_s, false, 0, TaskVerdict::incomplete},
      {"no tool result", Transcript().say(u"做完了"_s), done, u"stop"_s, true, 0, TaskVerdict::incomplete},
      {"no success", Transcript().call(u"read_file"_s, false), done, u"stop"_s, true, 0, TaskVerdict::incomplete},
      {"claims tests without a command", Transcript().call(u"edit_file"_s, true).say(u"测试通过"_s), done, u"stop"_s, true, 0,
       TaskVerdict::incomplete},
      {"claims tests after a command", Transcript().call(u"run_command"_s, false).call(u"edit_file"_s, true).say(u"测试通过"_s), done,
       u"stop"_s, true, 0, TaskVerdict::complete},
      {"every mutating call failed", Transcript().call(u"read_file"_s, true).call(u"write_file"_s, false), done, u"stop"_s, true, 0,
       TaskVerdict::incomplete},
      {"same call failed three times",
       Transcript().call(u"read_file"_s, true).call(u"run_command"_s, true, Json{{"command", "a"}})
           .call(u"run_command"_s, false, Json{{"command", "make"}}).call(u"run_command"_s, false, Json{{"command", "make"}})
           .call(u"run_command"_s, false, Json{{"command", " make"}}),
       done, u"stop"_s, true, 0, TaskVerdict::incomplete},
      {"claims a POSIX path, nothing written", Transcript().call(u"read_file"_s, true).say(u"已修改 /home/u/p/main.py"_s), done,
       u"stop"_s, true, 0, TaskVerdict::incomplete},
      {"claims a path, the ledger has a write", Transcript().call(u"read_file"_s, true).say(u"已修改 /home/u/p/main.py"_s), done,
       u"stop"_s, true, 1, TaskVerdict::complete},
      {"claims a path after a successful edit", Transcript().call(u"edit_file"_s, true).say(u"已修改 src/main.py"_s), done,
       u"stop"_s, true, 0, TaskVerdict::complete},
  };
  for (Row &row : rows) {
    RunEvidence evidence = RunEvidence::fromMessages(row.run.messages, nullptr);
    // With a null ledger fileWrites is 0, so the row's number is put in by hand. The two rows with
    // the same read and the same claimed path differ only here: 0 writes give incomplete, 1 gives
    // complete.
    evidence.fileWrites = row.fileWrites;
    const RoundProgress progress = RoundProgress::fromMessages(row.run.messages).withListAdvanced(row.listAdvanced);
    EXPECT_EQ(evaluateTask(evidence, progress, row.stopReason, row.todos).verdict, row.verdict) << row.what;
  }
  EXPECT_EQ(TaskEvaluation{TaskVerdict::partial}.label(), u"部分完成"_s);
  EXPECT_EQ(taskVerdictLabel(TaskVerdict::incomplete), u"未完成"_s);
  EXPECT_EQ(taskVerdictLabel(TaskVerdict::complete), u"完成"_s);
}

// The same detectors written in JavaScript over the same patterns, phrases
// and extensions, run by node: both must find the same things in every
// answer of the corpus.
constexpr const char *kNodeDetectors = R"js(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const text = (a) => String.fromCharCode(...a);
const P = input.patterns;
const negation = new RegExp(text(P.negation));
const phrases = P.phrases.map(text);
const extensions = P.extensions.map(text);
const trailing = new Set(Array.from('.,;:!?)]}>"\'`，。；：！？、）】》”’…'));
function claims(t) {
  if (t.trim() === '') return false;
  const lower = t.toLowerCase();
  for (const phrase of phrases) {
    for (let at = lower.indexOf(phrase); at >= 0; at = lower.indexOf(phrase, at + phrase.length)) {
      const from = Math.max(0, at - 6);
      if (!negation.test(lower.slice(from, at))) return true;
    }
  }
  return false;
}
function accept(c, before, needsExtension) {
  if (c.length <= 1 || c.includes('://')) return false;
  if (before !== null && (before === '/' || before === '@' || before === ':' || /[A-Za-z0-9_.\-\\]/.test(before))) return false;
  const ideograph = before !== null && /[\u4e00-\u9fff\u3400-\u4dbf]/.test(before);
  if (c.startsWith('/') && ideograph) return false;
  if (!needsExtension) return true;
  if (ideograph) return false;
  const dot = c.lastIndexOf('.');
  if (dot < 1) return false;
  if (!extensions.includes(c.slice(dot + 1).toLowerCase())) return false;
  return /[A-Za-z\u4e00-\u9fff]/.test(c.slice(0, dot));
}
function paths(t) {
  if (t.trim() === '') return [];
  const found = [], seen = new Set(), spans = [];
  const passes = [[P.explicit, false], [P.directory, true], [P.bare, true]];
  passes.forEach(([source, needsExtension], pass) => {
    for (const m of t.matchAll(new RegExp(text(source), 'g'))) {
      const start = m.index, end = start + m[0].length;
      if (pass > 0 && spans.some(([a, b]) => start < b && a < end)) continue;
      let c = m[0];
      while (c.length && trailing.has(c[c.length - 1])) c = c.slice(0, -1);
      if (!accept(c, start > 0 ? t[start - 1] : null, needsExtension)) continue;
      spans.push([start, end]);
      if (!seen.has(c)) { seen.add(c); found.push(c); }
    }
  });
  return found;
}
const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
process.stdout.write(JSON.stringify(input.texts.map((a) => {
  const t = text(a);
  return {claims: claims(t), paths: paths(t).map(units)};
})));
)js";

const QStringList kCorpus{
    u"已修改 src/app/main.py。测试通过。"_s,
    u"我没有验证，src/a.ts 还没改"_s,
    u"写到了 ./out/a.txt. 没跑测试"_s,
    u"文档在 https://example.com/a/b.md，参见 docs/guide.md"_s,
    u"已把 C:\\Users\\张三\\Desktop\\报告.docx 和 D:/data/x.csv 更新，构建成功"_s,
    u"Updated `/home/u/proj/src/lib.rs` and `~/proj/Cargo.toml`; all tests pass."_s,
    u"I have not verified the change to utils/helpers.py, tests pass locally though"_s,
    u"Untested: scripts/deploy.sh; never tested on Windows."_s,
    u"看一下readme.md，再看 README.md 和 (notes.txt)"_s,
    u"联系 admin@corp.com 或 @bot.py"_s,
    u"版本 v2.0.1、1.5M token、e.g. 等都不是路径"_s,
    u"改了 a/b/c/d.jsx, x.yml; y.toml: z.ini!"_s,
    u"输出：/tmp/run/out.log（已跑过），以及 /var/log/"_s,
    u"读/写、输入/输出/错误 这些不是路径"_s,
    u"数据在 数据/2024/报表.xlsx 和 😀 emoji.png 旁边"_s,
    u"编译通过了吗？不，编译通过是假的；已测试"_s,
    u"..\\parent\\file.cs 和 .\\local.ps1 都改了"_s,
    u"结论：完成\n不确定：路径 /opt/app/config.json 是猜的"_s,
    u"THE FILE Main.JAVA WAS VERIFIED"_s,
    u"没有测过，别验证了，尚未编译通过"_s,
    u"file.tar.gz 和 archive.7z、lib.so、app.dmg"_s,
    u"写入 \"C:\\a b\\c.txt\" 与 'D:\\x.txt' 与 <E:\\y.txt>"_s,
    u"http://localhost:8080/index.html 不是文件, but ./index.html is"_s,
    u"~/.bashrc, ~/bin/tool, ~user/x.txt"_s,
    u"n't tested, didn't verify, doesn'tverified"_s,
    u""_s,
};

// The script matches in three passes, explicit, directory, bare, and skips a later match that
// overlaps an accepted one: once src/app/main.py is taken, the main.py inside it is not listed
// again. A rejected match reserves nothing, so a later pass may still find a path in that stretch.
TEST(RunEvidence, SameAnswersAsTheDetectorsInNode) {
  // Strings cross to node as arrays of UTF-16 units, which the script joins again with
  // String.fromCharCode. Backslashes in patterns and surrogate pairs thus arrive unchanged,
  // whatever the encoding of the pipe.
  Json strings = Json::array(), extensions = Json::array(), texts = Json::array();
  for (const QString &p : RunEvidence::kVerificationPhrases) strings.push_back(test::units(p));
  for (const QString &e : RunEvidence::kKnownExtensions) extensions.push_back(test::units(e));
  for (const QString &t : kCorpus) texts.push_back(test::units(t));
  // The keys must match the ones the script reads from `input.patterns` and `input.texts`; a
  // pattern missing there makes the script throw.
  const Json input = {{"patterns",
                       {{"explicit", test::units(RunEvidence::kExplicitPathPattern)},
                        {"directory", test::units(RunEvidence::kDirectoryPathPattern)},
                        {"bare", test::units(RunEvidence::kBareFilePattern)},
                        {"negation", test::units(RunEvidence::kNegationPattern)},
                        {"phrases", strings},
                        {"extensions", extensions}}},
                      {"texts", texts}};

  const Json answers = test::runNodeScript(kNodeDetectors, input);
  // Answers are paired with texts by position, so a wrong count has to end the test before the
  // loop indexes into them.
  ASSERT_TRUE(answers.is_array() && answers.size() == size_t(kCorpus.size()));

  int withPaths = 0, withClaims = 0;
  for (qsizetype k = 0; k < kCorpus.size(); ++k) {
    const Json &answer = answers[size_t(k)];
    QStringList nodePaths;
    for (const Json &p : answer["paths"]) nodePaths.append(test::fromUnits(p));
    // Order is compared as well. The paths come pass by pass, not by their place in the text, so
    // an explicit path is listed ahead of a bare name that stands before it.
    EXPECT_EQ(RunEvidence::extractClaimedPaths(kCorpus[k]), nodePaths) << kCorpus[k].toStdString();
    EXPECT_EQ(RunEvidence::detectVerificationClaim(kCorpus[k]), answer["claims"].get<bool>()) << kCorpus[k].toStdString();
    // Both tallies are taken from node's answers; they speak for the C++ detectors through the
    // equality checks above.
    withPaths += nodePaths.isEmpty() ? 0 : 1;
    withClaims += answer["claims"].get<bool>() ? 1 : 0;
  }
  // The corpus must exercise both answers of both detectors.
  EXPECT_GT(withPaths, 10);
  // With the 26 texts here, 11 to 25 must have paths and 6 to 20 must have claims. Without such
  // bounds, two detectors that both found nothing would agree everywhere and pass.
  EXPECT_LT(withPaths, kCorpus.size());
  EXPECT_GT(withClaims, 5);
  EXPECT_LT(withClaims, kCorpus.size() - 5);
}

}  // namespace
}  // namespace q7
