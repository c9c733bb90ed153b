// The built q7_run.exe run through the real command interpreter, started
// with pipes the way the application starts it.
#include "../src/launcher.h"
#include "child.h"
#include "harness.h"

namespace q7::run::test {
namespace {

Q7_TEST(withoutAScriptWritesTheUsageAndEndsWith9001) {
  // No argument, an empty script, and an empty script with a folder: an empty first argument has
  // to count as none, even when a valid folder follows.
  const std::vector<std::wstring> rows[] = {{}, {L""}, {L"", L"C:\\"}};
  for (const auto& arguments : rows) {
    Row label(L"arguments: " + std::to_wstring(arguments.size()));
    const Outcome outcome = launch({.arguments = arguments});
    EXPECT_EQ(outcome.exitCode, DWORD{9001});
    EXPECT_EQ(outcome.error, utf16le(L"q7_run: needs <script.cmd> [working_directory]\n"));
    // The message has 47 characters with its line feed, at two bytes each: 94. A byte order mark
    // or a carriage return would change the number.
    EXPECT_EQ(outcome.error.size(), size_t{94});
    EXPECT_EQ(outcome.output, std::string());
  }
}

Q7_TEST(passesTheScriptsExitCodeBackInFull) {
  TempFolder temp;
  // 300 and 123456 do not fit into eight bits, so a code cut to one byte on the way would show up;
  // 300 would come back as 44.
  for (DWORD code : {DWORD{0}, DWORD{3}, DWORD{300}, DWORD{123456}, DWORD{0xFFFFFFFF}}) {
    Row label(L"exit " + std::to_wstring(code));
    // The interpreter reads the number as signed, so 0xFFFFFFFF is written as -1 in the script and
    // comes back as 4294967295.
    const int asCmdWritesIt = static_cast<int>(code);
    const std::wstring script = temp.script(L"exit.cmd", {"@exit /b " + std::to_string(asCmdWritesIt)});
    EXPECT_EQ(launch({.arguments = {script, L""}}).exitCode, code);
  }
}

Q7_TEST(theScriptReadsAndWritesTheLaunchersStreams) {
  TempFolder temp;
  // The variable is set and used on separate lines because cmd expands %line% when it reads a
  // line, before running it. With the redirection in front, the end of the value cannot be taken
  // for a stream number.
  const std::wstring script = temp.script(L"echo.cmd", {
                                                           "@echo off",
                                                           "set /p line=",
                                                           "echo out:%line%",
                                                           ">&2 echo err:%line%",
                                                       });
  // The one input line has to show up on both outputs, each with its own prefix, so swapped or
  // merged streams would fail.
  const Outcome outcome = launch({.arguments = {script, temp.path()}, .input = "hello\r\n"});
  EXPECT_EQ(outcome.exitCode, DWORD{0});
  EXPECT_EQ(outcome.output, std::string("out:hello\r\n"));
  EXPECT_EQ(outcome.error, std::string("err:hello\r\n"));
}

Q7_TEST(theScriptRunsInTheGivenFolderElseInTheLaunchersOwn) {
  struct {
    const wchar_t* label;
    // The text <given> stands for the real path, which exists only once the loop has made its
    // temporary folder.
    std::vector<std::wstring> folderArgument;  // after the script
    bool inGivenFolder;
  } rows[] = {
      {L"folder given", {L"<given>"}, true},
      {L"empty folder", {L""}, false},
      {L"no folder argument", {}, false},
  };
  for (const auto& row : rows) {
    Row label(row.label);
    TempFolder temp;
    const std::wstring given = temp.folder(L"given");
    const std::wstring own = temp.folder(L"own");
    // The marker's name is relative, so it lands in the folder the script runs in. The script lies
    // in a third folder, so running beside the script would match neither expectation.
    const std::wstring script = temp.script(L"scripts\\mark.cmd", {"@echo here> marker.txt"});
    std::vector<std::wstring> arguments = {script};
    for (const std::wstring& folder : row.folderArgument) arguments.push_back(folder == L"<given>" ? given : folder);
    EXPECT_EQ(launch({.arguments = arguments, .currentFolder = own}).exitCode, DWORD{0});
    EXPECT_EQ(fileExists(given + L"\\marker.txt"), row.inGivenFolder);
    // Checking both folders shows where the script ran and also where it did not.
    EXPECT_EQ(fileExists(own + L"\\marker.txt"), !row.inGivenFolder);
  }
}

Q7_TEST(aWorkingFolderThatDoesNotExistEndsWith9003) {
  TempFolder temp;
  // %~dp0 is the script's own folder, so the marker would appear there whatever the working folder
  // was. Its absence shows that the script never ran.
  const std::wstring script = temp.script(L"mark.cmd", {"@echo here> \"%~dp0marker.txt\""});
  const Outcome outcome = launch({.arguments = {script, temp.path() + L"\\gone"}});
  EXPECT_EQ(outcome.exitCode, DWORD{9003});
  EXPECT_EQ(outcome.error, utf16le(L"q7_run: CreateProcess failed\n"));
  EXPECT_TRUE(!fileExists(temp.path() + L"\\marker.txt"));
}

// The interpreter itself reports the missing file; only its start failing is the launcher's.
Q7_TEST(aMissingScriptEndsWithTheInterpretersCode) {
  TempFolder temp;
  const Outcome outcome = launch({.arguments = {temp.path() + L"\\missing.cmd", temp.path()}});
  EXPECT_NE(outcome.exitCode, DWORD{0});
  // The interpreter did start here, so its own failure code must come through and not the
  // launcher's code for a failed start.
  EXPECT_NE(outcome.exitCode, DWORD{9003});
  EXPECT_NE(outcome.error, std::string());
}

// cmd splits an unquoted command at & and trips over parentheses after a
// blank; user folders are named like this.
Q7_TEST(scriptsInFoldersWithShellCharactersRunWhole) {
  // Besides & and parentheses, the names hold the escape character ^, the separators ; , and = and
  // characters outside ASCII. The script's file name adds a blank and parentheses of its own.
  const wchar_t* folders[] = {L"R&D", L"John (Work)", L"A & B (C)", L"x^y;z,w=v", L"脚本 目录"};
  for (const wchar_t* name : folders) {
    Row label(name);
    TempFolder temp;
    const std::wstring folder = temp.folder(name);
    const std::wstring script = temp.script(std::wstring(name) + L"\\job (1).cmd", {
                                                                                      "@echo off",
                                                                                      "echo ran",
                                                                                      "echo here> marker.txt",
                                                                                      "exit /b 5",
                                                                                  });
    // The same folder is both part of the script's path and the working folder, so both ways of
    // passing it are tried.
    const Outcome outcome = launch({.arguments = {script, folder}});
    // The script's own 5 cannot be mistaken for success or for a general error of the interpreter.
    EXPECT_EQ(outcome.exitCode, DWORD{5});
    EXPECT_EQ(outcome.output, std::string("ran\r\n"));
    // An interpreter that split the path would complain here, even if something still ran.
    EXPECT_EQ(outcome.error, std::string());
    EXPECT_TRUE(fileExists(folder + L"\\marker.txt"));
  }
}

Q7_TEST(missingStandardHandlesGiveTheScriptTheNullDevice) {
  struct {
    const wchar_t* label;
    Stream kind;
  } rows[] = {{L"null handles", Stream::null}, {L"invalid handles", Stream::invalid}};
  for (const auto& row : rows) {
    Row label(row.label);
    TempFolder temp;
    // On the null device set /p meets the end of input at once, so the script does not hang. The
    // marker and the code 4 come after the reads and writes and show that it got through them.
    const std::wstring script = temp.script(L"quiet.cmd", {
                                                              "@echo off",
                                                              "set /p line=",
                                                              "echo out",
                                                              ">&2 echo err",
                                                              "echo here> marker.txt",
                                                              "exit /b 4",
                                                          });
    const Outcome outcome = launch({.arguments = {script, temp.path()},
                                    .inputStream = row.kind,
                                    .outputStream = row.kind,
                                    .errorStream = row.kind});
    EXPECT_EQ(outcome.exitCode, DWORD{4});
    EXPECT_TRUE(fileExists(temp.path() + L"\\marker.txt"));

    // Without arguments the launcher wants to write its usage, but there is no error stream to
    // take it. The exit code has to stay the same.
    const Outcome usage = launch({.inputStream = row.kind, .outputStream = row.kind, .errorStream = row.kind});
    EXPECT_EQ(usage.exitCode, DWORD{9001});
  }
}

Q7_TEST(oneMissingStreamLeavesTheOthersConnected) {
  TempFolder temp;
  const std::wstring script = temp.script(L"mixed.cmd", {
                                                            "@echo off",
                                                            "set /p line=",
                                                            "echo out:%line%",
                                                            ">&2 echo err:%line%",
                                                        });
  // Only the output is missing. The text err:piped proves two connections at once: the script read
  // the piped line and its error stream reached the test.
  const Outcome outcome = launch({.arguments = {script, temp.path()}, .input = "piped\r\n", .outputStream = Stream::null});
  EXPECT_EQ(outcome.exitCode, DWORD{0});
  EXPECT_EQ(outcome.error, std::string("err:piped\r\n"));
}

}  // namespace
}  // namespace q7::run::test
