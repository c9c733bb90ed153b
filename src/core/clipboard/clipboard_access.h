#pragma once
// The system clipboard as the clipboard tools use it: its plain text and the
// paths of copied files, and writing plain text. Every failure reaches the
// caller, which reports it to the model.
//
// `ClipboardAccess` (`core/clipboard/`) maps nothing: `WindowsClipboard`
// (`services/clipboard/`) lets every channel error reach the tool.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace q7 {

struct ClipboardContent {
  std::optional<QString> text;
  QStringList files;

  // Blank text (or none) and no files.
  bool isEmpty() const;
  bool operator==(const ClipboardContent &) const = default;
};

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  virtual QCoro::Task<ClipboardContent> read() = 0;
  virtual QCoro::Task<> writeText(QString text) = 0;
};

}  // namespace q7
