#include "launcher.h"

#include <array>

namespace q7::run {
namespace {

bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// One write, so a reader on a pipe never sees half a message; dropped when
// nobody attached a standard error.
void complain(const SystemCalls& calls, std::wstring_view message) {
  HANDLE error = calls.getStdHandle(STD_ERROR_HANDLE);
  if (!isValid(error)) return;
  DWORD written = 0;
  calls.writeFile(error, message.data(), static_cast<DWORD>(message.size() * sizeof(wchar_t)),
                  &written, nullptr);
}

// An inheritable handle for one standard stream: a duplicate of the
// launcher's own, or the null device when the launcher has none, so the
// script always has all three. Null when it could not be had.
HANDLE inheritableStream(const SystemCalls& calls, DWORD which, DWORD access) {
  HANDLE own = calls.getStdHandle(which);
  if (isValid(own)) {
    HANDLE self = GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!calls.duplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = calls.createFile(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  return isValid(nul) ? nul : nullptr;
}

}  // namespace

std::wstring interpreterCommandLine(std::wstring_view scriptPath) {
  std::wstring line = L"cmd.exe /d /s /c \"\"";
  line += scriptPath;
  line += L"\"\"";
  return line;
}

DWORD run(const wchar_t* commandLine, const SystemCalls& calls) {
  int count = 0;
  wchar_t** arguments = calls.commandLineToArgv(commandLine, &count);
  // An empty script path would run an empty command and report success.
  if (arguments == nullptr || count < 2 || arguments[1][0] == L'\0') {
    if (arguments != nullptr) calls.localFree(arguments);
    complain(calls, usageMessage);
    return exitUsage;
  }
  std::wstring command = interpreterCommandLine(arguments[1]);
  std::wstring folder = count > 2 ? arguments[2] : L"";
  calls.localFree(arguments);

  std::array<HANDLE, 3> streams = {
      inheritableStream(calls, STD_INPUT_HANDLE, GENERIC_READ),
      inheritableStream(calls, STD_OUTPUT_HANDLE, GENERIC_WRITE),
      inheritableStream(calls, STD_ERROR_HANDLE, GENERIC_WRITE),
  };
  auto closeStreams = [&] {
    for (HANDLE stream : streams) {
      if (stream != nullptr) calls.closeHandle(stream);
    }
  };
  for (HANDLE stream : streams) {
    if (stream == nullptr) {
      closeStreams();
      complain(calls, handlesMessage);
      return exitHandles;
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams[0];
  startup.hStdOutput = streams[1];
  startup.hStdError = streams[2];
  PROCESS_INFORMATION child{};
  const BOOL started = calls.createProcess(
      nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &child);
  // The child holds its own inherited copies by now.
  closeStreams();
  if (!started) {
    complain(calls, startMessage);
    return exitStart;
  }

  // A failed wait would read the still-running marker (259) as the script's
  // code, so it counts as an unreadable exit code.
  DWORD code = exitNoExitCode;
  if (calls.waitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !calls.getExitCodeProcess(child.hProcess, &code)) {
    code = exitNoExitCode;
  }
  calls.closeHandle(child.hThread);
  calls.closeHandle(child.hProcess);
  return code;
}

}  // namespace q7::run
