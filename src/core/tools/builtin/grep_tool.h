#pragma once
// grep: the lines of one file, or of every file under a folder, that match
// an ECMAScript regular expression, with their numbers and optional context.
// The walk and the search run on a worker; a search still running when the
// tool's time-out has passed (the registry answered long before) stops.
//
// `grep` and `glob` walk and search on a worker too, through
// `onStoppableWorker`: the worker reads a stop flag per file, raised 150 s of
// `Clock` time after the call began (the registry has answered by then) and
// when the application quits; a stopped search ends without a real answer.
// Lines are matched by `LineMatcher` (`core/util/line_matcher.h`): the
// `EcmaRegex` translation run straight on PCRE2's 16-bit API over line views,
// one match block reused, JIT with an 8 MiB stack, and a match limit of 100,000
// steps, so a pattern that backtracks without end gives up within milliseconds
// on a line (grep leaves the rest of that file out and says so; glob fails with
// a Chinese sentence). `grep` reads each file whole with `readWholeRegularFile`
// (`core/platform/plain_files.h`: open, stat, one read, close, into one buffer
// kept for the whole search; judged by what was opened, as `openRegularFile`
// does; its first 8,000 bytes are read first and a binary file, told by them,
// is read no further; a file the system will not let us read, not one gone
// since the listing, is named in the answer with why, the first ten of them).
// It searches the whole text at once with the pattern in multi-line form (so
// "^" and "$" hold at every line's ends) and cuts out only a line where that
// finds something, which the line's own search then confirms or turns down; a
// pattern with a negative look-around (which could see past a line's end), or
// one the whole-text search gives up on, is searched line by line. A file that
// is valid UTF-8 is searched as its bytes by `Utf8Matcher` (the same
// translation on PCRE2's 8-bit API) and only the lines looked at again are
// decoded (as they are: a U+FEFF that begins a line stays, as the whole-file
// search saw it); any other file is decoded whole (a U+FFFD for each broken
// sequence) and searched in UTF-16, as the lines are. A printed line is cut to
// 500 units around its match and the listed lines stop before the answer passes
// 100,000 units; patterns are echoed cut to 200 units. `benchmarks/core/tools`
// times the search over the walk's 20,000 files beside `grep -nI` and `rg -j1`
// on the same files (after one untimed pass, so all three read from the page
// cache) and prints the ratios.

#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

class Clock;

class GrepTool final : public FileToolBase {
 public:
  static constexpr qint64 kSizeLimit = 4'194'304;
  // A printed line is cut to this many units around its first match.
  static constexpr qsizetype kShownLine = 500;
  // The listed lines stop before the answer would pass this many units.
  static constexpr qsizetype kAnswerLimit = 100'000;
  static constexpr qint64 kSearchDeadlineMs = 150'000;

  // clock: the process clock when none; the search stops deadlineMs after
  // the call began.
  GrepTool(std::shared_ptr<const PathResolver> resolver, std::shared_ptr<const FilePolicy> policy,
           qint64 deadlineMs = kSearchDeadlineMs, Clock *clock = nullptr)
      : FileToolBase(std::move(resolver), std::move(policy)), deadlineMs_(deadlineMs), clock_(clock) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  struct Options {
    QString pattern;
    std::optional<QString> glob;
    bool caseSensitive = false;
    int context = 0;
    int maxResults = 100;
  };

  // The whole body for a resolved path, on the worker. Blocking.
  static ToolResult search(const QString &path, const Options &options, const std::atomic<bool> &stop);

  // line cut to kShownLine units around `at` (0 for a context line), with
  // "…" where text was left out; never splits a surrogate pair.
  static QString shownLine(QStringView line, qsizetype at);

 private:
  qint64 deadlineMs_;
  Clock *clock_;
};

}  // namespace q7
