#pragma once
// A picture the user attaches: small pictures of the common web types pass
// as they are, everything else is prepared for the chat on a worker.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/models/image_part.h"
#include "core/util/errors.h"
#include "services/intake/picked_file.h"

namespace q7 {

// The picture cannot be attached; the sentence is for the user.
Q7_DECLARE_ERROR(ImageIntakeException);

class ImageIntake {
 public:
  static constexpr qsizetype kPassThroughBytes = 409'600;

  // Bytes to JPEG bytes away from the event loop; throws
  // ImagePrepException for a picture it cannot use.
  using Prepare = std::function<QCoro::Task<QByteArray>(QByteArray)>;

  // The chat preparation on a worker when none is given.
  explicit ImageIntake(Prepare prepare = {});

  // Throws ImageIntakeException.
  QCoro::Task<ImagePart> prepare(std::shared_ptr<PickedFile> file) const;

  // From the name's extension, in any letter case; none for other types.
  static std::optional<QString> mimeOf(const QString &name);

 private:
  Prepare prepare_;
};

}  // namespace q7
