#pragma once
// Starts the built q7_run.exe the way the application does: with pipes on
// its standard handles (or none), a command line split by the Windows rules,
// and its exit code read in full.

#include <windows.h>

#include <string>
#include <vector>

namespace q7::run::test {

enum class Stream { pipe, null, invalid };

struct Launch {
  std::vector<std::wstring> arguments;  // after the program name
  std::wstring currentFolder;           // the launcher's own
  std::string input;                    // written to its standard input, then closed
  Stream inputStream = Stream::pipe;
  Stream outputStream = Stream::pipe;
  Stream errorStream = Stream::pipe;
};

struct Outcome {
  DWORD exitCode = 0;
  std::string output;
  std::string error;
};

std::wstring launcherPath();
Outcome launch(const Launch& launch);

// A command line argument quoted so that CommandLineToArgvW gives it back.
std::wstring quoteArgument(const std::wstring& argument);

// The bytes of a text as the launcher writes it: UTF-16LE, no byte-order mark.
std::string utf16le(std::wstring_view text);

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  // Creates the folder (and its parents) below this one; returns its path.
  std::wstring folder(const std::wstring& relative) const;
  // Writes a command script with CRLF line ends; returns its path.
  std::wstring script(const std::wstring& relative, const std::vector<std::string>& lines) const;

 private:
  std::wstring path_;
};

bool fileExists(const std::wstring& path);

}  // namespace q7::run::test
