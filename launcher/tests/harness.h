/*
 * Q7_TEST registers a function as a case, the EXPECT macros compare values inside it, and
 * mismatches go to fail with a text made by describe. The macros never leave the body, so a test
 * has to return or skip by itself before it uses something whose check just failed. Row labels
 * stack up by scope and appear in the failures reported while they live.
 */
#pragma once
// A small test harness: the tests run inside wine, where no test framework
// of the Linux build is available, and read exit codes there in full.

#include <windows.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace q7::run::test {

using Body = void (*)();

struct Registrar {
  Registrar(const char* name, Body body);
};

// Names the row of a table of cases in every failure reported inside it.
class Row {
 public:
  explicit Row(std::wstring label);
  // Removes the newest label, whichever it is, so rows have to end in reverse order of their
  // start. Named locals do that; an unnamed temporary would be gone before the next statement.
  ~Row();
  // A copy would remove a second label for one that was added once.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
};

void fail(const char* file, int line, const std::string& what);

std::string narrow(std::wstring_view text);
std::string describe(const std::string& bytes);
inline std::string describe(const std::wstring& text) { return '"' + narrow(text) + '"'; }
// Takes null apart first, since a std::wstring cannot be built from it.
inline std::string describe(const wchar_t* text) { return text ? describe(std::wstring(text)) : "null"; }
inline std::string describe(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}
// The fallback for types without an overload of their own; they need a stream operator. A DWORD
// comes out in decimal.
template <typename T>
std::string describe(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The folder of the test host, where q7_run.exe is built beside it.
const std::wstring& buildFolder();

}  // namespace q7::run::test

// The function is declared first so that the registrar can take its address before the body, which
// follows the macro, is defined.
#define Q7_TEST(name)                                                   \
  static void name();                                                   \
  static const ::q7::run::test::Registrar name##Registrar{#name, &name}; \
  static void name()

#define EXPECT_TRUE(condition)                                                      \
  do {                                                                              \
    if (!(condition)) ::q7::run::test::fail(__FILE__, __LINE__, "expected " #condition); \
  } while (false)

// Binding both arguments to references evaluates them once, although a failure uses them again for
// its text. The loop makes the macro a single statement, so it also fits an if without braces.
#define EXPECT_EQ(actual, expected)                                                          \
  do {                                                                                       \
    const auto& q7Actual = (actual);                                                         \
    const auto& q7Expected = (expected);                                                     \
    if (!(q7Actual == q7Expected)) {                                                         \
      ::q7::run::test::fail(__FILE__, __LINE__,                                              \
                            #actual " is " + ::q7::run::test::describe(q7Actual) +           \
                                ", expected " + ::q7::run::test::describe(q7Expected));      \
    }                                                                                        \
  } while (false)

#define EXPECT_NE(actual, unexpected)                                                        \
  do {                                                                                       \
    const auto& q7Actual = (actual);                                                         \
    if (q7Actual == (unexpected)) {                                                          \
      ::q7::run::test::fail(__FILE__, __LINE__,                                              \
                            #actual " is " + ::q7::run::test::describe(q7Actual));           \
    }                                                                                        \
  } while (false)
