#pragma once
// grep: the lines of one file, or of every file under a folder, that match
// an ECMAScript regular expression, with their numbers and optional context.
// The walk and the search run on a worker; a search still running when the
// tool's time-out has passed (the registry answered long before) stops.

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
  bool readOnly() const override { return true; }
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
