/*
 * Starts the launcher as a child process with a pipe, a null handle or an invalid handle on each
 * standard stream, and collects its exit code and the bytes it wrote. A launch quotes the command
 * line, creates the pipes, starts the child, drains output and error on two threads while the
 * input is written, then waits for the child before the readers. The temporary folders give the
 * tests scripts and working directories to launch with. Failures to start or to end in time are
 * reported through the harness, and an outcome is still returned.
 */
#include "child.h"

#include "harness.h"

namespace q7::run::test {
namespace {

// Applies to each wait separately: one for the process and one for each of the two readers, so
// these can add up to 180 seconds.
constexpr DWORD launchTimeoutMs = 60'000;

struct Reader {
  HANDLE pipe = nullptr;
  std::string bytes;
};

DWORD WINAPI readAll(void* context) {
  auto* reader = static_cast<Reader*>(context);
  char buffer[4096];
  DWORD count = 0;
  // A failed read is the usual end: once the last write handle closes and the pipe is empty,
  // ReadFile fails with a broken pipe.
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    reader->bytes.append(buffer, count);
  }
  return 0;
}

// The launcher's end is inheritable; ours is not, so closing ours ends the stream.
void makePipe(HANDLE& ours, HANDLE& theirs, bool theyRead) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  CreatePipe(&read, &write, &inherit, 0);
  ours = theyRead ? write : read;
  theirs = theyRead ? read : write;
  SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
}

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these two entries would recurse into the same folder without end or climb into
      // its parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // RemoveDirectoryW takes only an empty folder, so the contents go first and the search handle is
  // closed before this.
  RemoveDirectoryW(path.c_str());
}

}  // namespace

std::wstring launcherPath() { return buildFolder() + L"\\q7_run.exe"; }

std::wstring quoteArgument(const std::wstring& argument) {
  // An empty argument needs quotes or it would vanish from the line. Backslashes alone need none,
  // since they are literal unless a quote follows.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  // Counts a run of backslashes held back until the next character shows how to write it: a\"b has
  // one before the quote, so 1 * 2 + 1 = 3 are written, then the quote.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which itself is escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // A trailing run stands before the closing quote, so it doubles too: "my dir\" would otherwise
  // escape that quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::string utf16le(std::wstring_view text) {
  std::string bytes;
  for (wchar_t unit : text) {
    // Low byte first: q (0x0071) becomes 71 00. A surrogate pair is simply two units.
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>((unit >> 8) & 0xff);
  }
  return bytes;
}

Outcome launch(const Launch& request) {
  std::wstring commandLine = quoteArgument(launcherPath());
  for (const std::wstring& argument : request.arguments) commandLine += L" " + quoteArgument(argument);

  HANDLE ours[3] = {};
  HANDLE theirs[3] = {};
  const Stream kinds[3] = {request.inputStream, request.outputStream, request.errorStream};
  for (int i = 0; i < 3; ++i) {
    // Only stream 0 is read by the child. For Stream::null both handles stay null.
    if (kinds[i] == Stream::pipe) makePipe(ours[i], theirs[i], i == 0);
    if (kinds[i] == Stream::invalid) theirs[i] = INVALID_HANDLE_VALUE;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = theirs[0];
  startup.hStdOutput = theirs[1];
  startup.hStdError = theirs[2];
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessW(launcherPath().c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr,
                                      request.currentFolder.empty() ? nullptr : request.currentFolder.c_str(),
                                      &startup, &child);
  // While this process held the child's write ends, the readers would never see the end of their
  // streams.
  for (HANDLE handle : theirs) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  Outcome outcome;
  if (!started) {
    fail(__FILE__, __LINE__, "could not start " + narrow(launcherPath()));
    for (HANDLE handle : ours) {
      if (handle != nullptr) CloseHandle(handle);
    }
    return outcome;
  }

  Reader readers[2] = {{ours[1], {}}, {ours[2], {}}};
  HANDLE threads[2] = {};
  // Readers start before the input is written, so a child blocked on a full output pipe cannot
  // stall that write.
  for (int i = 0; i < 2; ++i) {
    if (readers[i].pipe != nullptr) threads[i] = CreateThread(nullptr, 0, readAll, &readers[i], 0, nullptr);
  }
  if (ours[0] != nullptr) {
    DWORD written = 0;
    if (!request.input.empty()) {
      WriteFile(ours[0], request.input.data(), static_cast<DWORD>(request.input.size()), &written, nullptr);
    }
    // Closing gives the child end of file, even when there was no input to write.
    CloseHandle(ours[0]);
  }

  if (WaitForSingleObject(child.hProcess, launchTimeoutMs) != WAIT_OBJECT_0) {
    fail(__FILE__, __LINE__, "q7_run did not end; ended it");
    TerminateProcess(child.hProcess, 1);
    // Termination is asynchronous; without this wait the exit code could still read as 259, still
    // running.
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  GetExitCodeProcess(child.hProcess, &outcome.exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  for (int i = 0; i < 2; ++i) {
    if (threads[i] == nullptr) continue;
    // A stream still held open after the launcher ended is a fault too;
    // leave its reader behind rather than hang the run.
    if (WaitForSingleObject(threads[i], launchTimeoutMs) != WAIT_OBJECT_0) {
      fail(__FILE__, __LINE__, "a standard stream stayed open after q7_run ended");
      continue;
    }
    CloseHandle(threads[i]);
    CloseHandle(readers[i].pipe);
  }
  outcome.output = readers[0].bytes;
  outcome.error = readers[1].bytes;
  return outcome;
}

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  // Numbers folders within one process, while the process id separates concurrent runs.
  static int counter = 0;
  path_ = std::wstring(temp) + L"q7_run_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(++counter);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { removeTree(path_); }

std::wstring TempFolder::folder(const std::wstring& relative) const {
  std::wstring path = path_;
  size_t start = 0;
  // Creates one level per pass: a\b makes a, then a\b. A level that already exists just makes the
  // ignored call fail.
  while (start <= relative.size()) {
    const size_t end = relative.find(L'\\', start);
    path += L"\\" + relative.substr(start, end - start);
    CreateDirectoryW(path.c_str(), nullptr);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return path;
}

std::wstring TempFolder::script(const std::wstring& relative, const std::vector<std::string>& lines) const {
  const size_t slash = relative.find_last_of(L'\\');
  if (slash != std::wstring::npos) folder(relative.substr(0, slash));
  const std::wstring path = path_ + L"\\" + relative;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

// True for folders as well as files.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace q7::run::test
