/*
 * Runs the test bodies that Registrar objects put into a shared list before main starts, and turns
 * their results into an exit code. A failed check does not end its body: fail counts it and prints
 * it with the labels of the open rows. main clears that count before a body and reads it
 * afterwards, so several failures still make one failed case. The exit code is 0 when no case
 * failed, else 1.
 */
#include "harness.h"

#include <cstdio>
#include <utility>

namespace q7::run::test {
namespace {

struct Case {
  const char* name;
  Body body;
};

// A static local is made at the first call, so a registrar in another source file can add its case
// before this file's globals are initialised.
std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

std::vector<std::wstring> rows;
int failuresInCase = 0;

}  // namespace

Registrar::Registrar(const char* name, Body body) { cases().push_back({name, body}); }

Row::Row(std::wstring label) { rows.push_back(std::move(label)); }
Row::~Row() { rows.pop_back(); }

std::string narrow(std::wstring_view text) {
  // WideCharToMultiByte fails for a length of zero, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call only measures; with an explicit length no terminator is counted.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string describe(const std::string& bytes) {
  std::string out = "\"";
  // Read as unsigned, a byte such as 0xff prints as \xff and is not sign-extended.
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + '"';
}

void fail(const char* file, int line, const std::string& what) {
  ++failuresInCase;
  std::string where;
  for (const std::wstring& row : rows) where += " [" + narrow(row) + "]";
  std::printf("  %s:%d%s: %s\n", file, line, where.c_str(), what.c_str());
  std::fflush(stdout);
}

const std::wstring& buildFolder() {
  static const std::wstring folder = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
      // 260 to 520 and on. A failure returns 0 and leaves an empty path.
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\'));
  }();
  return folder;
}

}  // namespace q7::run::test

int main() {
  using namespace q7::run::test;
  int passed = 0;
  int failed = 0;
  for (const Case& each : cases()) {
    failuresInCase = 0;
    each.body();
    if (failuresInCase == 0) {
      ++passed;
      std::printf("ok   %s\n", each.name);
    } else {
      ++failed;
      std::printf("FAIL %s\n", each.name);
    }
    std::fflush(stdout);
  }
  std::printf("launcher: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
