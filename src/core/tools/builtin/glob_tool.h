#pragma once
// glob: the files under a folder whose path relative to it matches a
// file-name pattern, newest first. The walk runs on a worker.

#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

class Clock;

class GlobTool final : public FileToolBase {
 public:
  static constexpr qint64 kSearchDeadlineMs = 150'000;

  GlobTool(std::shared_ptr<const PathResolver> resolver, std::shared_ptr<const FilePolicy> policy,
           qint64 deadlineMs = kSearchDeadlineMs, Clock *clock = nullptr)
      : FileToolBase(std::move(resolver), std::move(policy)), deadlineMs_(deadlineMs), clock_(clock) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The whole body for a resolved folder, on the worker. Blocking.
  static ToolResult find(const QString &path, const QString &pattern, qint64 limit, const std::atomic<bool> &stop);

 private:
  qint64 deadlineMs_;
  Clock *clock_;
};

}  // namespace q7
