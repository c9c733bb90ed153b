#pragma once
// Failures of a service are exceptions of one class per area, each carrying
// one complete Chinese sentence for the user or the model, and a stable
// type name for texts such as "<TypeName>: <message>".
//
// `errnoText(errno)` (`core/util/errors.h`) is the system's text for an error
// number, safe on any thread.
//
// A failure the user reads opens in Chinese and names the cause we know; what
// the system, a library or a server said goes only inside brackets
// (`withSystemText(clause, theirText)`, `exceptionClause`,
// `databaseFailureText`; the model service's refusals and stream errors, an MCP
// server's error answer). `tests/core/agent/conversation_session_storage_test.cpp` holds a table
// of the failure kinds that checks no two Latin words stand outside brackets.

#include <QString>

#include <array>
#include <exception>
#include <string>

#include "core/util/errno_clause.h"

namespace q7 {

class Q7Error : public std::exception {
 public:
  // Notes the call stack: our errors are made where they are thrown, so an
  // entry in the error log can tell where one nobody caught came from.
  explicit Q7Error(QString message);

  const QString &message() const { return message_; }
  const char *what() const noexcept override { return utf8_.c_str(); }
  virtual QString typeName() const = 0;
  // One frame a line, innermost first; empty where the platform keeps no
  // stacks. Symbolised only when asked.
  QString stack() const;

 private:
  QString message_;
  std::string utf8_;
  std::array<void *, 32> frames_{};
  int frameCount_ = 0;
};

// Declares a Q7Error subclass whose type name is its class name.
#define Q7_DECLARE_ERROR(Name)                                           \
  class Name : public ::q7::Q7Error {                                    \
   public:                                                               \
    using ::q7::Q7Error::Q7Error;                                        \
    QString typeName() const override { return QStringLiteral(#Name); } \
  }

// A bad argument given to a function (not to a tool: see ToolInputException).
Q7_DECLARE_ERROR(ArgumentError);

// An operation asked of an object whose state does not allow it (a stale
// handle, a step out of order): a fault of the caller, not of the input.
Q7_DECLARE_ERROR(StateError);

// "<TypeName>: <message>" of any exception, without mangled names.
QString describeException(const std::exception_ptr &error);
// An exception as the user and the model read it: a Q7Error's own message
// (the system's texts are ours, in Chinese); anything else a Chinese clause
// with the foreign text in brackets.
QString exceptionClause(const std::exception_ptr &error);
// The stack noted where a Q7Error was made; empty for other exceptions.
QString exceptionStack(const std::exception_ptr &error);

// An exception of another kind whose message is already the sentence for
// the user (a service's own failure).
class SpokenError {
 public:
  virtual ~SpokenError() = default;
  virtual const QString &message() const = 0;
};

// The text of a failure for the user: a Q7Error's or a SpokenError's own
// sentence, never a type name.
QString failureText(const std::exception_ptr &error);

}  // namespace q7
