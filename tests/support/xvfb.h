#pragma once
// An X server of the test's own: Xvfb picks a free display itself
// (-displayfd), so parallel tests never collide, and listens on no TCP port.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include "core/platform/process_spawner.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7::test {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    SpawnRequest request;
    request.program = outsideProgram(QStringLiteral("Xvfb"));
    // The display number arrives on fd 1 once the server accepts clients.
    request.arguments = {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24")};
    request.stdoutCap = 4096;
    request.stderrCap = 64 * 1024;
    request.onStdout = [this](QByteArrayView bytes) { announced_.append(bytes); };
    try {
      child_ = defaultProcessSpawner()->start(request);
    } catch (const SpawnError &e) {
      ADD_FAILURE() << "Xvfb cannot start: " << e.message().toStdString();
      return;
    }
    const bool up = pumpUntil([this] { return announced_.contains('\n') || child_->exited().isSet(); });
    const QByteArray number = announced_.left(announced_.indexOf('\n')).trimmed();
    EXPECT_TRUE(up && !number.isEmpty()) << "Xvfb announced no display";
    if (!number.isEmpty()) display_ = QStringLiteral(":") + QString::fromLatin1(number);
  }

  // Every client on the display must have ended before this: a headful
  // Chromium outlives its X server.
  ~XvfbDisplay() {
    if (!child_) return;
    if (!child_->exited().isSet()) child_->killTree();
    pumpUntil([this] { return child_->exited().isSet(); });
    child_->closeStreams();
  }

  XvfbDisplay(const XvfbDisplay &) = delete;
  XvfbDisplay &operator=(const XvfbDisplay &) = delete;

  // ":<n>", or empty (and a failed test) when the server did not come up.
  const QString &display() const { return display_; }

 private:
  std::shared_ptr<ChildProcess> child_;
  QByteArray announced_;
  QString display_;
};

}  // namespace q7::test
