#pragma once
// A text file the user attaches to a message: read up to a byte cap,
// decoded, cut to a character cap.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/models/attachment.h"
#include "core/util/errors.h"
#include "services/intake/picked_file.h"

namespace q7 {

// The file cannot be attached; the sentence is for the user.
Q7_DECLARE_ERROR(AttachmentIntakeException);

class AttachmentIntake {
 public:
  qsizetype byteCap = 524'288;
  qsizetype charCap = 40'000;

  // Throws AttachmentIntakeException.
  QCoro::Task<Attachment> prepare(std::shared_ptr<PickedFile> file) const;

  // The name shown for a picked file: its last path part, trimmed.
  static QString fileName(const QString &picked);
  // UTF-16 with a byte-order mark, or strict UTF-8 (a leading mark
  // dropped); binary-looking bytes are refused. cut: the bytes stop at the
  // cap, so a character split there is dropped rather than refused.
  static QString decodeText(const QByteArray &bytes, const QString &name, bool cut = false);
};

}  // namespace q7
