/*
 * Weighs what a run's tools did against what its last written answer says. `fromMessages` counts
 * tool calls and ledger writes, then hands the last non-blank assistant text to two detectors, one
 * for claims of testing and one for file paths. `evaluateTask` sets those counts beside the
 * round's progress and the checklist and picks the verdict. The detectors work on plain Chinese
 * and English prose by pattern and phrase list, so the patterns, the lists and the acceptance
 * rules depend on each other and have to be changed together.
 */
#include "core/agent/task_verdict.h"

#include <QHash>
#include <QSet>

#include <utility>

#include "core/files/file_context_ledger.h"
#include "core/todo/todo_list.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

// Characters that end an explicit path: white space, what Windows forbids in
// names, and the punctuation around paths in Chinese and English prose.
#define Q7_PATH_STOP u"\\s<>\"|?*`~,;，。；：！？、（）【】《》"

// A drive, "./", "../" or "~/", or a root "/" followed by at least two names
// (a lone "/word" is too often prose: 读/写, and/or).
const QString RunEvidence::kExplicitPathPattern =
    u"(?:[A-Za-z]:[\\\\/]|\\.{1,2}[\\\\/]|~[\\\\/]|/(?=[^" Q7_PATH_STOP u"/\\\\]+/))[^" Q7_PATH_STOP u"]+"_s;
// Names may contain ideographs but the first must start in ASCII, so "docs/说明.md" matches whole
// while prose ahead of a path is not drawn in.
const QString RunEvidence::kDirectoryPathPattern =
    u"[A-Za-z0-9_.\\-][A-Za-z0-9_.\\-\\u4e00-\\u9fff]*(?:[\\\\/][A-Za-z0-9_.\\-\\u4e00-\\u9fff]+)+\\.[A-Za-z]{1,8}"_s;
const QString RunEvidence::kBareFilePattern = u"[A-Za-z0-9_][A-Za-z0-9_.\\-\\u4e00-\\u9fff]*\\.[A-Za-z]{1,8}"_s;
// Anchored at the end because it is tested on the few characters just before a phrase; "un" is
// there for words such as "untested".
const QString RunEvidence::kNegationPattern = u"(?:没|未|无|不|别|尚未|没有|无法|not\\s+|never\\s+|n't\\s*|un)$"_s;

#undef Q7_PATH_STOP

// Searched for in lower-cased text, so an entry with a capital letter would never match.
const QStringList RunEvidence::kVerificationPhrases{
    u"测试通过"_s, u"测试全部通过"_s, u"全部测试通过"_s, u"自检通过"_s, u"编译通过"_s,  u"构建成功"_s,
    u"测过"_s,     u"跑过"_s,         u"验证"_s,         u"已测试"_s,   u"all tests pass"_s, u"tests pass"_s,
    u"test passed"_s, u"tests passed"_s, u"verified"_s, u"tested"_s};

// Lower case and without the dot, the form `acceptsCandidate` looks up.
const QStringList RunEvidence::kKnownExtensions{
    u"txt"_s,  u"text"_s, u"md"_s,   u"markdown"_s, u"rst"_s,    u"log"_s,   u"lock"_s, u"dart"_s,  u"py"_s,
    u"js"_s,   u"jsx"_s,  u"ts"_s,   u"tsx"_s,      u"java"_s,   u"kt"_s,    u"kts"_s,  u"swift"_s, u"m"_s,
    u"mm"_s,   u"c"_s,    u"cc"_s,   u"cpp"_s,      u"cxx"_s,    u"h"_s,     u"hpp"_s,  u"cs"_s,    u"go"_s,
    u"rs"_s,   u"rb"_s,   u"php"_s,  u"lua"_s,      u"sh"_s,     u"bash"_s,  u"zsh"_s,  u"bat"_s,   u"cmd"_s,
    u"ps1"_s,  u"sql"_s,  u"html"_s, u"htm"_s,      u"css"_s,    u"scss"_s,  u"sass"_s, u"less"_s,  u"vue"_s,
    u"svelte"_s, u"json"_s, u"yaml"_s, u"yml"_s,    u"toml"_s,   u"ini"_s,   u"cfg"_s,  u"conf"_s,  u"env"_s,
    u"xml"_s,  u"csv"_s,  u"tsv"_s,  u"gradle"_s,   u"properties"_s, u"pdf"_s, u"doc"_s, u"docx"_s, u"xls"_s,
    u"xlsx"_s, u"ppt"_s,  u"pptx"_s, u"odt"_s,      u"rtf"_s,    u"png"_s,   u"jpg"_s,  u"jpeg"_s,  u"gif"_s,
    u"bmp"_s,  u"webp"_s, u"svg"_s,  u"ico"_s,      u"mp3"_s,    u"wav"_s,   u"flac"_s, u"m4a"_s,   u"ogg"_s,
    u"mp4"_s,  u"mov"_s,  u"mkv"_s,  u"avi"_s,      u"webm"_s,   u"zip"_s,   u"tar"_s,  u"gz"_s,    u"bz2"_s,
    u"xz"_s,   u"7z"_s,   u"rar"_s,  u"exe"_s,      u"dll"_s,    u"so"_s,    u"dylib"_s, u"apk"_s,  u"ipa"_s,
    u"bin"_s,  u"iso"_s,  u"dmg"_s,  u"msi"_s};

namespace {

// In UTF-16 units: just enough for "never " with its blank, the longest English negation.
constexpr qsizetype kNegationWindow = 6;

bool isIdeograph(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF);
}

// Besides letters and digits it takes "_", ".", "-" and the backslash: a candidate right after one
// of these is the tail of a longer name.
bool isAsciiNameChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' ||
         u == u'.' || u == u'-' || u == u'\\';
}

// The explicit pattern runs on through marks such as "." and ")", so a match can carry the end of
// its sentence: "./a.txt." becomes "./a.txt".
bool isTrailingPunctuation(QChar c) {
  static const QString set = u".,;:!?)]}>\"'`，。；：！？、）】》”’…"_s;
  return set.contains(c);
}

bool hasLetter(QStringView text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= 0x4E00 && u <= 0x9FFF)) return true;
  }
  return false;
}

bool acceptsCandidate(const QString &candidate, std::optional<QChar> before, bool needsExtension) {
  if (candidate.size() <= 1 || candidate.contains(u"://"_s)) return false;
  if (before && (*before == u'/' || *before == u'@' || *before == u':' || isAsciiNameChar(*before))) return false;
  // A root path glued to a word is prose ("输入/输出/错误"); drives and
  // "./" are unmistakable wherever they stand.
  if (candidate.startsWith(u'/') && before && isIdeograph(*before)) return false;
  // Explicit paths are done here: their prefix is evidence enough, so folders and files without an
  // extension pass.
  if (!needsExtension) return true;
  // The looser patterns cannot start on an ideograph, so this may be only the end of a name:
  // "报告v2.docx" matches as "v2.docx".
  if (before && isIdeograph(*before)) return false;
  const qsizetype dot = candidate.lastIndexOf(u'.');
  if (dot < 1) return false;
  if (!RunEvidence::kKnownExtensions.contains(candidate.mid(dot + 1).toLower())) return false;
  // A stem without letters reads as a number: "12.m" is refused.
  return hasLetter(QStringView(candidate).left(dot));
}

using Span = std::pair<qsizetype, qsizetype>;

// Spans are half open, so one ending at 10 and one starting at 10 do not overlap.
bool overlaps(const QList<Span> &spans, qsizetype start, qsizetype end) {
  for (const Span &span : spans) {
    if (start < span.second && span.first < end) return true;
  }
  return false;
}

}  // namespace

QString taskVerdictLabel(TaskVerdict verdict) {
  switch (verdict) {
    case TaskVerdict::complete:
      return u"完成"_s;
    case TaskVerdict::partial:
      return u"部分完成"_s;
    case TaskVerdict::incomplete:
      return u"未完成"_s;
  }
  return u"未完成"_s;
}

// One phrase without a negation before it is enough: "not tested, but all tests pass" is a claim,
// while "untested" alone is not, since "un" stands right before "tested".
bool RunEvidence::detectVerificationClaim(const QString &text) {
  if (trim(text).isEmpty()) return false;
  static const EcmaRegex negation(kNegationPattern);
  const QString lower = text.toLower();
  for (const QString &phrase : kVerificationPhrases) {
    for (qsizetype at = lower.indexOf(phrase); at >= 0; at = lower.indexOf(phrase, at + phrase.size())) {
      const qsizetype from = std::max<qsizetype>(0, at - kNegationWindow);
      if (!negation.test(lower.mid(from, at - from))) return true;
    }
  }
  return false;
}

// Runs the patterns from the most explicit to the loosest. Each accepted match reserves its span,
// so "./src/a.cpp" is not reported a second time as "a.cpp".
QStringList RunEvidence::extractClaimedPaths(const QString &text) {
  if (trim(text).isEmpty()) return {};
  static const EcmaRegex explicitPath(kExplicitPathPattern);
  static const EcmaRegex directoryPath(kDirectoryPathPattern);
  static const EcmaRegex bareFile(kBareFilePattern);
  const std::pair<const EcmaRegex *, bool> passes[] = {{&explicitPath, false}, {&directoryPath, true}, {&bareFile, true}};

  QStringList found;
  QSet<QString> seen;
  QList<Span> spans;
  bool firstPass = true;
  for (const auto &[regex, needsExtension] : passes) {
    for (const EcmaMatch &match : regex->matchAll(text)) {
      const qsizetype start = match.start();
      const qsizetype end = match.end();
      // Matches of one pattern do not overlap each other, so the first pass has nothing to check.
      if (!firstPass && overlaps(spans, start, end)) continue;
      QString candidate = match.text();
      while (!candidate.isEmpty() && isTrailingPunctuation(candidate.back())) candidate.chop(1);
      const std::optional<QChar> before = start > 0 ? std::optional<QChar>(text.at(start - 1)) : std::nullopt;
      if (!acceptsCandidate(candidate, before, needsExtension)) continue;
      // Reserved for repeats too, and at the full length of the match before trimming; otherwise a
      // later pass would pick pieces out of the second mention. A refused match reserves nothing
      // and leaves its text to the next patterns.
      spans.append({start, end});
      if (!seen.contains(candidate)) {
        seen.insert(candidate);
        found.append(candidate);
      }
    }
    firstPass = false;
  }
  return found;
}

RunEvidence RunEvidence::fromMessages(const QList<ChatMessage> &messages, const FileContextLedger *files) {
  // Tool messages refer to their call by id, so the names are gathered first; the message's own
  // `toolName` serves only when the id leads to no name.
  QHash<QString, QString> callNames;
  for (const ChatMessage &message : messages) {
    if (!message.toolCalls) continue;
    for (const ToolCall &call : *message.toolCalls) callNames.insert(call.id, call.name);
  }

  RunEvidence evidence;
  QString finalAnswer;
  for (const ChatMessage &message : messages) {
    // Later text replaces earlier text, but a blank message, such as one holding only tool calls,
    // keeps the answer found so far.
    if (message.role == Role::assistant && !trim(message.content).isEmpty()) finalAnswer = message.content;
    if (message.role != Role::tool) continue;
    QString name = message.toolCallId ? callNames.value(*message.toolCallId) : QString();
    if (name.isEmpty()) name = message.toolName.value_or(QString());
    if (isMutatingTool(name)) {
      ++evidence.mutatingCalls;
      // Each mutating call lands in exactly one of the two counters, so they add up to
      // `mutatingCalls`.
      ++(isSuccessfulToolText(message.content) ? evidence.mutatingSuccesses : evidence.mutatingFailures);
    }
    if (name == u"run_command"_s || name == u"run_code"_s) ++evidence.commandRuns;
  }
  // Without a ledger `fileWrites` stays 0, and a claimed path then needs a successful mutating
  // call to back it.
  if (files) {
    for (const QString &path : files->touched()) {
      const std::optional<FileTouch> touch = files->recordFor(path);
      if (touch && touch->op == FileLedgerOp::write) ++evidence.fileWrites;
    }
  }
  evidence.verificationClaimed = detectVerificationClaim(finalAnswer);
  evidence.claimedPaths = extractClaimedPaths(finalAnswer);
  return evidence;
}

// Any single sign of unfinished work decides; the stop reason matters only when there is none. A
// run out of turns with 4 of 5 items done is therefore incomplete, not partial.
TaskEvaluation evaluateTask(const RunEvidence &evidence, const RoundProgress &progress, const QString &stopReason,
                            const TodoList &todos) {
  const qsizetype remaining = todos.items().size() - todos.doneCount();
  // An empty checklist leaves nothing remaining, so the other tests decide. A testing claim needs
  // at least one command run. Of three mutating calls one success is enough, none is not. Paths
  // named in the answer need a ledger write or a mutating success behind them.
  const bool incomplete =
      remaining > 0 || !progress.listAdvanced || progress.repeatedFailures >= 3 || progress.toolResults == 0 ||
      progress.successes == 0 || (evidence.verificationClaimed && evidence.commandRuns == 0) ||
      (evidence.mutatingCalls > 0 && evidence.mutatingSuccesses == 0) ||
      (!evidence.claimedPaths.isEmpty() && evidence.fileWrites == 0 && evidence.mutatingSuccesses == 0);
  if (incomplete) return {TaskVerdict::incomplete};
  return {stopReason == u"max_turns"_s ? TaskVerdict::partial : TaskVerdict::complete};
}

}  // namespace q7
