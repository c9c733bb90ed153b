#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include "core/code/code_language.h"

namespace q7 {

// One piece of code to run.
struct CodeRequest {
  CodeLanguage language = CodeLanguage::python;
  QString source;  // the whole program as the model wrote it
  std::optional<QString> workingDirectory;  // none or blank: the runner's default
  std::chrono::milliseconds timeout{0};     // zero or less: the runner's default
};

// One command line for the platform's command interpreter.
struct CommandRequest {
  QString command;
  std::optional<QString> workingDirectory;
  std::chrono::milliseconds timeout{0};  // not used by background starts
};

}  // namespace q7
