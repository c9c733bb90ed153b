#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

namespace q7::run {

// The launcher's own exit codes; every other code is the script's.
inline constexpr DWORD exitUsage = 9001;
inline constexpr DWORD exitHandles = 9002;
inline constexpr DWORD exitStart = 9003;
inline constexpr DWORD exitNoExitCode = 9004;

// Written to standard error as UTF-16LE, without a byte-order mark.
inline constexpr std::wstring_view usageMessage = L"q7_run: needs <script.cmd> [working_directory]\n";
inline constexpr std::wstring_view handlesMessage = L"q7_run: could not duplicate std handles\n";
inline constexpr std::wstring_view startMessage = L"q7_run: CreateProcess failed\n";

// Every system call the launcher makes goes through here, so that tests can
// make the ones the system never fails on demand fail.
struct SystemCalls {
  decltype(&::CommandLineToArgvW) commandLineToArgv = &::CommandLineToArgvW;
  decltype(&::LocalFree) localFree = &::LocalFree;
  decltype(&::GetStdHandle) getStdHandle = &::GetStdHandle;
  decltype(&::DuplicateHandle) duplicateHandle = &::DuplicateHandle;
  decltype(&::CreateFileW) createFile = &::CreateFileW;
  decltype(&::CloseHandle) closeHandle = &::CloseHandle;
  decltype(&::WriteFile) writeFile = &::WriteFile;
  decltype(&::CreateProcessW) createProcess = &::CreateProcessW;
  decltype(&::WaitForSingleObject) waitForSingleObject = &::WaitForSingleObject;
  decltype(&::GetExitCodeProcess) getExitCodeProcess = &::GetExitCodeProcess;
};

// The interpreter's command line for one script. With /s, cmd strips exactly
// the outer pair of quotes and keeps the inner pair around the path, so a
// folder such as "R&D" or "John (Work)" is never split at the & or the
// parentheses; /d keeps AutoRun commands out of the script's run.
std::wstring interpreterCommandLine(std::wstring_view scriptPath);

// Runs the script named on `commandLine` (program, script, optional working
// folder) and returns the script's exit code or one of the launcher's own.
DWORD run(const wchar_t* commandLine, const SystemCalls& calls = {});

}  // namespace q7::run
