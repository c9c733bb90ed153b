#pragma once
// Failures of the desktop driver and session carry one Chinese sentence for
// the model. The operation error's text form is "Bad state: " and the
// sentence: snapshot notes and read-back texts quote that form, so the model
// has always seen it.

#include "core/util/errors.h"

namespace q7 {

class DesktopOperationError : public Q7Error {
 public:
  using Q7Error::Q7Error;
  QString typeName() const override { return QStringLiteral("Bad state"); }
};

// A snapshot reference or a key name the model wrote that cannot be read;
// the tools show its message alone.
Q7_DECLARE_ERROR(DesktopFormatError);

}  // namespace q7
