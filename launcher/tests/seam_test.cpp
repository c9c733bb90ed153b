// The launcher against recorded system calls: the failures that the system
// does not produce on demand, and the exact shape of the interpreter's start.
#include <algorithm>
#include <map>
#include <optional>

#include "../src/launcher.h"
#include "harness.h"

namespace q7::run::test {
namespace {

// Makes a recognisable value that is only stored and compared; no real system call receives it.
HANDLE fakeHandle(uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// These values stay below 0x1000, where newHandle starts counting, so a handle the launcher was
// given cannot be confused with one it obtained.
const HANDLE ownInput = fakeHandle(0x10);
const HANDLE ownOutput = fakeHandle(0x14);
const HANDLE ownError = fakeHandle(0x18);
const HANDLE childProcess = fakeHandle(0x80);
const HANDLE childThread = fakeHandle(0x84);

struct Write {
  HANDLE handle;
  std::string bytes;
};

// The command line and the folder are copied during the call, because the launcher's buffers may
// be gone when the test looks. applicationName and environment stay plain pointers and are only
// compared with null.
struct Start {
  const wchar_t* applicationName;
  std::wstring commandLine;
  BOOL inheritHandles;
  DWORD flags;
  void* environment;
  // Empty when the launcher passed null, which differs from passing an empty string.
  std::optional<std::wstring> folder;
  STARTUPINFOW startup;
};

struct Duplicate {
  HANDLE source;
  DWORD access;
  BOOL inheritable;
  DWORD options;
  // Lets a test compare the whole list of duplicates, order included, in one step.
  bool operator==(const Duplicate&) const = default;
};

struct NulOpen {
  std::wstring name;
  DWORD access;
  DWORD share;
  BOOL inheritable;
  DWORD disposition;
};

// What the fake system hands out and what the launcher did with it.
struct FakeSystem {
  bool splitFails = false;
  std::map<DWORD, HANDLE> own{{STD_INPUT_HANDLE, ownInput},
                              {STD_OUTPUT_HANDLE, ownOutput},
                              {STD_ERROR_HANDLE, ownError}};
  // An unset optional equals no value, so by default no duplicate fails. The same holds for
  // nulFailsForAccess.
  std::optional<HANDLE> duplicateFailsFor;
  // The access picks the stream that fails: GENERIC_READ for the input, GENERIC_WRITE for output
  // or error.
  std::optional<DWORD> nulFailsForAccess;
  bool startFails = false;
  DWORD waitResult = WAIT_OBJECT_0;
  bool exitCodeFails = false;
  DWORD childExitCode = 42;

  uintptr_t nextHandle = 0x1000;
  std::vector<HANDLE> opened;
  std::vector<HANDLE> closed;
  std::vector<Duplicate> duplicates;
  std::vector<NulOpen> nulOpens;
  std::vector<Write> writes;
  std::vector<Start> starts;
  int argumentListsFreed = 0;

  // Hands out 0x1000, 0x1004, 0x1008 and so on, and notes each one as obtained, so that the list
  // can later be held against the closed handles.
  HANDLE newHandle() {
    opened.push_back(fakeHandle(nextHandle));
    nextHandle += 4;
    return opened.back();
  }
};

FakeSystem fake;

SystemCalls fakeCalls() {
  SystemCalls calls;
  calls.commandLineToArgv = [](LPCWSTR line, int* count) -> LPWSTR* {
    // Splitting is done by the real system function, so quotes and blanks in the tests' command
    // lines follow the true rules.
    return fake.splitFails ? nullptr : CommandLineToArgvW(line, count);
  };
  calls.localFree = [](HLOCAL memory) -> HLOCAL {
    ++fake.argumentListsFreed;
    return LocalFree(memory);
  };
  calls.getStdHandle = [](DWORD which) -> HANDLE { return fake.own[which]; };
  calls.duplicateHandle = [](HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD access,
                             BOOL inherit, DWORD options) -> BOOL {
    // A refused duplicate leaves no trace in duplicates or opened, so the handle checks do not
    // expect it to be closed.
    if (fake.duplicateFailsFor == source) return FALSE;
    fake.duplicates.push_back({source, access, inherit, options});
    *target = fake.newHandle();
    return TRUE;
  };
  calls.createFile = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD, HANDLE) -> HANDLE {
    // Recorded before the failure is decided, so a refused open is listed too. Missing security
    // attributes count as not inheritable.
    fake.nulOpens.push_back({name, access, share, security && security->bInheritHandle, disposition});
    if (fake.nulFailsForAccess == access) return INVALID_HANDLE_VALUE;
    return fake.newHandle();
  };
  calls.closeHandle = [](HANDLE handle) -> BOOL {
    fake.closed.push_back(handle);
    return TRUE;
  };
  calls.writeFile = [](HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) -> BOOL {
    fake.writes.push_back({handle, std::string(static_cast<const char*>(data), size)});
    *written = size;
    return TRUE;
  };
  calls.createProcess = [](LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID environment,
                           LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION child) -> BOOL {
    // A start is noted even when it then fails, so an empty list means that the launcher never
    // tried.
    fake.starts.push_back({application, commandLine, inherit, flags, environment,
                           folder ? std::optional<std::wstring>(folder) : std::nullopt, *startup});
    if (fake.startFails) return FALSE;
    child->hProcess = childProcess;
    child->hThread = childThread;
    return TRUE;
  };
  calls.waitForSingleObject = [](HANDLE, DWORD) -> DWORD { return fake.waitResult; };
  calls.getExitCodeProcess = [](HANDLE, LPDWORD code) -> BOOL {
    if (fake.exitCodeFails) return FALSE;
    *code = fake.childExitCode;
    return TRUE;
  };
  return calls;
}

DWORD runFake(const wchar_t* commandLine) { return run(commandLine, fakeCalls()); }

std::string bytesOf(std::wstring_view text) {
  // The size is given in bytes, two for each wchar_t on Windows, so "ab" becomes four bytes.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Every handle the launcher obtained is closed exactly once, and it closes
// nothing it did not obtain.
void expectEveryHandleClosedOnce(std::vector<HANDLE> obtained) {
  // Both lists are sorted, so the order of closing does not matter, but the counts do: a handle
  // closed twice, left open or never obtained makes the lists differ.
  std::vector<HANDLE> closed = fake.closed;
  std::sort(obtained.begin(), obtained.end());
  std::sort(closed.begin(), closed.end());
  EXPECT_TRUE(closed == obtained);
}

void expectOneMessage(std::wstring_view message) {
  EXPECT_EQ(fake.writes.size(), size_t{1});
  // Without exactly one write the index below could reach into an empty list.
  if (fake.writes.size() != 1) return;
  // The message goes to the launcher's own error handle, not to the duplicate made for the child.
  EXPECT_TRUE(fake.writes[0].handle == ownError);
  EXPECT_EQ(fake.writes[0].bytes, bytesOf(message));
}

Q7_TEST(startsTheInterpreterWithTheScriptQuotedAndTheDuplicatedHandles) {
  // The first row has a path with blanks, & and parentheses and a third argument that must be
  // ignored. The others show that an empty folder and an absent one both reach the system as null,
  // and that an unquoted script still gets its quotes.
  struct {
    const wchar_t* commandLine;
    const wchar_t* interpreterLine;
    std::optional<std::wstring> folder;
  } rows[] = {
      {LR"(q7_run.exe "C:\R&D\John (Work)\job.cmd" "D:\work dir" ignored)",
       LR"(cmd.exe /d /s /c ""C:\R&D\John (Work)\job.cmd"")", L"D:\\work dir"},
      {LR"(q7_run.exe C:\jobs\a.cmd "")", LR"(cmd.exe /d /s /c ""C:\jobs\a.cmd"")", std::nullopt},
      {LR"(q7_run.exe C:\jobs\a.cmd)", LR"(cmd.exe /d /s /c ""C:\jobs\a.cmd"")", std::nullopt},
  };
  for (const auto& row : rows) {
    Row label(row.commandLine);
    fake = {};
    EXPECT_EQ(runFake(row.commandLine), DWORD{42});
    EXPECT_EQ(fake.starts.size(), size_t{1});
    if (fake.starts.size() != 1) continue;
    const Start& start = fake.starts[0];
    EXPECT_EQ(start.commandLine, std::wstring(row.interpreterLine));
    EXPECT_TRUE(start.applicationName == nullptr);
    EXPECT_TRUE(start.inheritHandles);
    EXPECT_EQ(start.flags, DWORD{0x08000400});
    EXPECT_TRUE(start.environment == nullptr);
    EXPECT_TRUE(start.folder == row.folder);
    // The structure's own size in a 64-bit build.
    EXPECT_EQ(start.startup.cb, DWORD{104});
    EXPECT_EQ(start.startup.dwFlags, DWORD{STARTF_USESTDHANDLES});
    // Each stream is an inheritable duplicate with the launcher's own access.
    const std::vector<Duplicate> duplicates = {{ownInput, 0, TRUE, DUPLICATE_SAME_ACCESS},
                                               {ownOutput, 0, TRUE, DUPLICATE_SAME_ACCESS},
                                               {ownError, 0, TRUE, DUPLICATE_SAME_ACCESS}};
    // The order is part of the check: input, output, error. The next check relies on it when it
    // matches the opened handles to the child's three streams.
    EXPECT_TRUE(fake.duplicates == duplicates);
    EXPECT_TRUE(fake.opened.size() == 3 && start.startup.hStdInput == fake.opened[0] &&
                start.startup.hStdOutput == fake.opened[1] && start.startup.hStdError == fake.opened[2]);
    // Five handles are to be closed: the three duplicates and the child's process and thread. The
    // launcher's own three must not be among them.
    std::vector<HANDLE> obtained = fake.opened;
    obtained.push_back(childProcess);
    obtained.push_back(childThread);
    expectEveryHandleClosedOnce(obtained);
    EXPECT_EQ(fake.argumentListsFreed, 1);
    EXPECT_TRUE(fake.writes.empty());
  }
}

Q7_TEST(missingStandardHandlesBecomeTheNullDevice) {
  fake = {};
  // The system can report a missing stream either as null or as the invalid value, so one of each
  // is tried.
  fake.own[STD_INPUT_HANDLE] = nullptr;
  fake.own[STD_ERROR_HANDLE] = INVALID_HANDLE_VALUE;
  EXPECT_EQ(runFake(L"q7_run.exe a.cmd"), DWORD{42});
  EXPECT_EQ(fake.nulOpens.size(), size_t{2});
  if (fake.nulOpens.size() == 2) {
    const DWORD access[] = {GENERIC_READ, GENERIC_WRITE};
    for (int i = 0; i < 2; ++i) {
      const NulOpen& open = fake.nulOpens[i];
      EXPECT_EQ(open.name, std::wstring(L"NUL"));
      EXPECT_EQ(open.access, access[i]);
      EXPECT_EQ(open.share, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE});
      EXPECT_TRUE(open.inheritable);
      EXPECT_EQ(open.disposition, DWORD{OPEN_EXISTING});
    }
  }
  // Only the output is still there to be duplicated. The handles come out as null device 0x1000,
  // duplicate 0x1004 and null device 0x1008, which keeps the streams in order below.
  EXPECT_EQ(fake.duplicates.size(), size_t{1});
  EXPECT_TRUE(fake.opened.size() == 3 && !fake.starts.empty() &&
              fake.starts[0].startup.hStdInput == fake.opened[0] &&
              fake.starts[0].startup.hStdOutput == fake.opened[1] &&
              fake.starts[0].startup.hStdError == fake.opened[2]);
}

Q7_TEST(failingToPrepareAStreamEndsWith9002AndReleasesTheOthers) {
  struct {
    const wchar_t* label;
    // Changes the fake after it was reset; called before the reset, the arrangement would be lost.
    void (*arrange)();
    bool messageExpected;
  } rows[] = {
      {L"input duplicate fails", [] { fake.duplicateFailsFor = ownInput; }, true},
      {L"output duplicate fails", [] { fake.duplicateFailsFor = ownOutput; }, true},
      {L"error duplicate fails", [] { fake.duplicateFailsFor = ownError; }, true},
      {L"null device for input fails",
       [] {
         fake.own[STD_INPUT_HANDLE] = nullptr;
         fake.nulFailsForAccess = GENERIC_READ;
       },
       true},
      {L"null device for error fails, no error stream",
       [] {
         fake.own[STD_ERROR_HANDLE] = INVALID_HANDLE_VALUE;
         fake.nulFailsForAccess = GENERIC_WRITE;
       },
       false},
  };
  for (const auto& row : rows) {
    Row label(row.label);
    fake = {};
    row.arrange();
    EXPECT_EQ(runFake(L"q7_run.exe a.cmd C:\\work"), DWORD{9002});
    EXPECT_TRUE(fake.starts.empty());
    // The remaining streams are prepared even when an earlier one fails. If the input fails,
    // output and error still yield two handles, and both must be closed again.
    EXPECT_EQ(fake.opened.size(), size_t{2});
    expectEveryHandleClosedOnce(fake.opened);
    if (row.messageExpected) {
      expectOneMessage(handlesMessage);
    } else {
      // Here the error stream itself is the missing one, so there is nowhere to write the message.
      EXPECT_TRUE(fake.writes.empty());
    }
  }
}

Q7_TEST(unsplittableCommandLineEndsWith9001) {
  fake = {};
  fake.splitFails = true;
  EXPECT_EQ(runFake(L"q7_run.exe a.cmd"), DWORD{9001});
  // The split gave no list, so there is nothing to free.
  EXPECT_EQ(fake.argumentListsFreed, 0);
  EXPECT_TRUE(fake.starts.empty());
  expectOneMessage(usageMessage);
}

Q7_TEST(failedStartEndsWith9003AndReleasesTheStreams) {
  fake = {};
  fake.startFails = true;
  EXPECT_EQ(runFake(L"q7_run.exe a.cmd"), DWORD{9003});
  // No process or thread handle is expected here, as the failed start never filled them in; only
  // the three streams remain to be closed.
  expectEveryHandleClosedOnce(fake.opened);
  expectOneMessage(startMessage);
}

Q7_TEST(unreadableExitCodeEndsWith9004Silently) {
  struct {
    const wchar_t* label;
    void (*arrange)();
  } rows[] = {
      {L"exit code unreadable", [] { fake.exitCodeFails = true; }},
      // Reading the code after a failed wait would give the still-running marker.
      {L"wait failed",
       [] {
         fake.waitResult = WAIT_FAILED;
         // STILL_ACTIVE is 259, so a launcher that ignored the failed wait would return 259 and
         // not 9004.
         fake.childExitCode = STILL_ACTIVE;
       }},
  };
  for (const auto& row : rows) {
    Row label(row.label);
    fake = {};
    row.arrange();
    EXPECT_EQ(runFake(L"q7_run.exe a.cmd"), DWORD{9004});
    // Losing the exit code does not excuse the cleanup: the child did start, so its two handles
    // have to be closed along with the streams.
    std::vector<HANDLE> obtained = fake.opened;
    obtained.push_back(childProcess);
    obtained.push_back(childThread);
    expectEveryHandleClosedOnce(obtained);
    EXPECT_TRUE(fake.writes.empty());
  }
}

}  // namespace
}  // namespace q7::run::test
