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

// A failure of the desktop or clipboard as the model reads it, naming what
// failed in Chinese and never a class: the native side's own sentence (or
// one made of its code, or of the method it lacks), a reply it could not
// read, an operation error in its text form, our other errors' sentences,
// anything else as an unexpected error with its text.
QString desktopErrorText(const std::exception_ptr &error);

}  // namespace q7
