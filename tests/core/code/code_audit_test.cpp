/*
 * Pins down the audit log's text format: one entry is one line of eight TAB-separated fields,
 * written by toLine and read back by parseLine. The tests fix the exact output, what the parser
 * tolerates or refuses, and that hostile field contents cannot add lines or fields. A separate
 * table covers how a tool's JSON arguments are reduced to the short detail text.
 */
#include "core/code/code_audit.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

// Lines carry no time zone, so the expected times are local like the parsed ones.
QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime); }

TEST(CodeAudit, DecisionIdsRoundTripAndUnknownIdsGiveNothing) {
  const std::vector<std::pair<CodeDecision, QString>> rows = {
      {CodeDecision::ran, u"ran"_s},           {CodeDecision::autoRan, u"auto-ran"_s},
      {CodeDecision::unattendedRan, u"unattended-ran"_s}, {CodeDecision::denied, u"denied"_s},
      {CodeDecision::timedOut, u"timedOut"_s}, {CodeDecision::unavailable, u"no-ask"_s},
  };
  for (const auto &[decision, id] : rows) {
    EXPECT_EQ(codeDecisionId(decision), id);
    EXPECT_EQ(codeDecisionFromId(id), decision);
  }
  // The name is the enumerator's spelling, while the id written to the log for the same value is
  // no-ask.
  EXPECT_EQ(codeDecisionName(CodeDecision::unavailable), u"CodeDecision.unavailable"_s);
  // Look-up is exact, case included: timedOut is known, timedout is not.
  for (const QString &id : {u"skipped"_s, u"RAN"_s, u"timedout"_s, QString()}) EXPECT_FALSE(codeDecisionFromId(id)) << id.toStdString();
}

TEST(CodeAudit, GoldenLines) {
  // Fields left unset are written as a dash, so a denied call still has all eight.
  CodeAuditEntry denied{.time = at(2025, 1, 2, 3, 4, 5), .tool = u"run_command"_s, .decision = CodeDecision::denied,
                        .detail = u"del x"_s};
  EXPECT_EQ(denied.toLine(), u"2025-01-02 03:04:05\tdenied\trun_command\t—\texit=—\ttook=—\tcwd=—\tdel x"_s);

  CodeAuditEntry ran{at(2025, 3, 7, 9, 5, 2), u"run_code"_s, CodeDecision::autoRan, u"print(1)"_s,
                     u"/home/u/p"_s, -1, false, milliseconds(1530)};
  EXPECT_EQ(ran.toLine(), u"2025-03-07 09:05:02\tauto-ran\trun_code\tfail\texit=-1\ttook=1530ms\tcwd=/home/u/p\tprint(1)"_s);

  ran.ok = true;
  ran.exitCode = 0;
  // The cast drops the fraction, so 2999 microseconds become 2 ms and not 3.
  ran.duration = std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(2999));
  EXPECT_TRUE(ran.toLine().contains(u"\tok\texit=0\ttook=2ms\t"_s));
}

TEST(CodeAudit, ParsesTolerantly) {
  const QString line = u"2025-01-02 03:04:05\tran\trun_command\tok\texit=0\ttook=1530ms\tcwd=C:\\p\ta\tb"_s;
  // A carriage return left over from a Windows line end must not end up in the detail.
  for (const QString &text : {line, line + u'\r'}) {
    const auto entry = CodeAuditEntry::parseLine(text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->time, at(2025, 1, 2, 3, 4, 5));
    EXPECT_EQ(entry->decision, CodeDecision::ran);
    EXPECT_EQ(entry->tool, u"run_command"_s);
    EXPECT_EQ(entry->ok, true);
    EXPECT_EQ(entry->exitCode, 0);
    EXPECT_EQ(entry->duration, milliseconds(1530));
    EXPECT_EQ(entry->workingDirectory, u"C:\\p"_s);
    // Only the first seven TABs separate fields; later ones belong to the detail.
    EXPECT_EQ(entry->detail, u"a\tb"_s);
  }

  // The question mark and the dashes all read back as unset, and an empty detail is valid because
  // its TAB is present.
  const auto blank = CodeAuditEntry::parseLine(u"2025-01-02 03:04:05\tno-ask\tx\t?\texit=—\ttook=—\tcwd=—\t"_s);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->decision, CodeDecision::unavailable);
  EXPECT_FALSE(blank->ok);
  EXPECT_FALSE(blank->exitCode);
  EXPECT_FALSE(blank->duration);
  EXPECT_FALSE(blank->workingDirectory);
  EXPECT_EQ(blank->detail, u""_s);

  // In order: an empty line, a lone carriage return, a line lacking the detail field, an
  // unreadable time and an unknown decision.
  for (const QString &bad : {u""_s, u"\r"_s, u"2025-01-02 03:04:05\tran\tx\tok\texit=0\ttook=1ms\tcwd=—"_s,
                             u"yesterday\tran\tx\tok\texit=0\ttook=1ms\tcwd=—\td"_s,
                             u"2025-01-02 03:04:05\tskipped\tx\tok\texit=0\ttook=1ms\tcwd=—\td"_s}) {
    EXPECT_FALSE(CodeAuditEntry::parseLine(bad)) << bad.toStdString();
  }
}

TEST(CodeAudit, LineRoundTrips) {
  // The success flag and the exit code are stored independently, so ok together with exit code 3
  // has to survive.
  CodeAuditEntry entry{at(2026, 12, 31, 23, 59, 58), u"write_file"_s, CodeDecision::unattendedRan, u"/tmp/a b.txt"_s,
                       u"/tmp"_s, 3, true, milliseconds(42)};
  const auto back = CodeAuditEntry::parseLine(entry.toLine());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toLine(), entry.toLine());
  EXPECT_EQ(back->workingDirectory, entry.workingDirectory);
  EXPECT_EQ(back->exitCode, 3);
}

// A model-chosen working folder or tool name holding a line break or TAB
// must not forge a second entry or shift the fields.
TEST(CodeAudit, ForgedFieldsStayInTheirField) {
  // After the line break this is a complete, believable entry, which would parse as a second one
  // if written unchanged.
  const QString forged = u"/tmp\n2025-01-01 00:00:00\tran\tfake\tok\texit=0\ttook=1ms\tcwd=—\tforged"_s;
  CodeAuditEntry entry{.time = at(2025, 1, 2, 3, 4, 5),
                       .tool = u"run\tcommand\n"_s,
                       .decision = CodeDecision::denied,
                       .detail = u"rm\r\n-rf\u2028x"_s,
                       .workingDirectory = forged};
  const QString line = entry.toLine();
  for (const char16_t c : {u'\n', u'\r', u'\u2028'}) EXPECT_FALSE(line.contains(QChar(c)));
  // Eight fields need exactly seven TABs; one more would shift everything behind it.
  EXPECT_EQ(line.count(u'\t'), 7);
  const auto back = CodeAuditEntry::parseLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->decision, CodeDecision::denied);
  EXPECT_EQ(back->tool, u"run command"_s);
  EXPECT_EQ(back->workingDirectory, u"/tmp 2025-01-01 00:00:00 ran fake ok exit=0 took=1ms cwd=— forged"_s);
  // A run of breaks shrinks to one space, so the carriage return and newline after rm leave a
  // single gap.
  EXPECT_EQ(back->detail, u"rm -rf x"_s);
}

TEST(CodeAudit, ToolDetail) {
  struct Case {
    const char *arguments;
    QString detail;
    QString detailOrJson;
  };
  // The rows fix the choice of argument: a blank command gives way to path, source wins over query
  // and url, and a command that is a number is passed over. With no usable key the detail is
  // empty, and the second function falls back to the compact JSON.
  const std::vector<Case> cases = {
      {R"({"command":"  git\n  status  "})", u"git status"_s, u"git status"_s},
      {R"({"command":" ","path":"/tmp/a.txt"})", u"/tmp/a.txt"_s, u"/tmp/a.txt"_s},
      {R"({"query":"q","url":"https://x","source":"s"})", u"s"_s, u"s"_s},
      {R"({"command":7,"url":"https://x"})", u"https://x"_s, u"https://x"_s},
      {R"({"text":"hi\tthere","n":1})", u""_s, uR"({"text":"hi\tthere","n":1})"_s},
      {R"([1,2])", u""_s, u"[1,2]"_s},
  };
  for (const auto &c : cases) {
    const Json arguments = Json::parse(c.arguments);
    EXPECT_EQ(toolDetail(arguments), c.detail) << c.arguments;
    EXPECT_EQ(toolDetailOrJson(arguments), c.detailOrJson) << c.arguments;
  }
}

}  // namespace
}  // namespace q7
