#pragma once
// write_document: Markdown-like content rendered as a PDF, Word, Excel,
// PowerPoint, Markdown or plain-text file; an old file is backed up before
// it is replaced.
//
// `write_document` parses the content on a worker, renders with the writer of
// the format (PDF through `buildPdf` with the session's `FontLoader`, the
// Office packages and the Markdown/plain-text bodies on a worker), backs up an
// old file and writes through the one write call of `core/files/file_write.h`
// with the same look, last looks and refusals as `write_file`; the write is
// noted in the file ledger, so a later `write_file` of the same file is not
// taken for an outside change. Only the JSON value true creates missing
// folders. `extensionOf` (`core/util/file_names.h`) is shared with the media
// probe.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/code/file_backup.h"
#include "core/doc/doc_block.h"
#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

// The TrueType font PDFs are painted with; none when it cannot be had.
using FontLoader = std::function<QCoro::Task<std::optional<QByteArray>>()>;

class WriteDocumentTool final : public FileToolBase {
 public:
  WriteDocumentTool(std::shared_ptr<FileBackupStore> backups, FontLoader fontLoader,
                    std::shared_ptr<const PathResolver> resolver, std::shared_ptr<const FilePolicy> policy)
      : FileToolBase(std::move(resolver), std::move(policy)),
        backups_(std::move(backups)),
        fontLoader_(std::move(fontLoader)) {}

  // In the order the messages list them.
  static const QStringList &formats();

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The bytes of the document; throws when the writer fails.
  static QCoro::Task<QByteArray> render(QString format, QList<DocBlock> blocks, QString title, FontLoader fontLoader);
  // The bodies of "md" (without the title's heading) and "txt".
  static QString markdownBody(const QList<DocBlock> &blocks);
  static QString plainText(const QList<DocBlock> &blocks, const QString &title);

 private:
  struct Request {
    QString path;
    QString content;
    QString title;
    QString format;
    bool createParents = false;
  };
  static QCoro::Task<ToolResult> answer(Request request, std::shared_ptr<FileBackupStore> backups,
                                        std::shared_ptr<const FilePolicy> policy, FontLoader fontLoader,
                                        std::shared_ptr<ToolContext> context);

  static QCoro::Task<NewContent> renderContent(QString content, QString title, QString format, FontLoader fontLoader);

  std::shared_ptr<FileBackupStore> backups_;
  FontLoader fontLoader_;
};

}  // namespace q7
