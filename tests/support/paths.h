#pragma once

#include <QString>

// Where the tests find the source tree and the helper programs built beside
// them. The absolute paths live in one object only, so a clone of the tree in
// another folder still finds every other test object in the compile cache.
namespace q7::test {

// A path under the source tree; the tree itself when `relative` is empty.
QString sourcePath(const QString &relative = {});
// A path under tests/fixtures; the folder itself when `relative` is empty.
QString fixturePath(const QString &relative = {});
// The program itself, as the build left it.
QString programPath();
// Where a test leaves the picture `name` (a PNG) for a reviewer: the build
// tree's screenshots folder, made when missing.
QString screenshotPath(const QString &name);
// A helper program built beside the test binaries (desktop_fixture,
// mcp_stdio_host, settings_writer_host, exit_guard_host, x_device_key,
// draft_install_host).
QString helperProgram(const QString &name);
// Whether an absolute path lies in the source or the build tree (a program
// built with the tests, a script among the fixtures).
bool isInsideTree(const QString &path);

}  // namespace q7::test
