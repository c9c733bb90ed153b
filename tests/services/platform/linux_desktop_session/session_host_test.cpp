#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "core/desktop/desktop_channel.h"
#include "services/desktop/desktop_factories.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "services/platform/linux_desktop/session_services.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::mainDesktop;

// A program started for one test and stopped by its pid at the end of it.
class Peer {
 public:
  // Waits until the program runs, not until it has done its work; tests still have to pump for the
  // effect they want, such as xclip taking the clipboard.
  Peer(const QString &program, const QStringList &arguments) {
    process_.setProcessEnvironment(mainDesktop()->environment());
    process_.start(test::outsideProgram(program), arguments);
    started_ = process_.waitForStarted(10'000);
  }
  ~Peer() {
    // An ended process has pid 0, and signalling 0 would hit the whole process group.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  bool started() const { return started_; }

 private:
  QProcess process_;
  bool started_ = false;
};

// Runs a program to its end while the event loop keeps running: the
// clipboard it reads is served by this very process.
std::optional<QByteArray> runPumping(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.setProcessEnvironment(mainDesktop()->environment());
  process.start(test::outsideProgram(program), arguments);
  if (!process.waitForStarted(10'000)) return std::nullopt;
  if (!test::pumpUntil([&] { return process.state() == QProcess::NotRunning; })) {
    process.kill();
    process.waitForFinished(3000);
    return std::nullopt;
  }
  // A failed program gives no value, which keeps it apart from one that succeeded and printed
  // nothing.
  if (process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

// Errors thrown by the channel come out of the await, which the EXPECT_THROW checks rely on.
QVariant invoke(DesktopChannel &channel, const QString &method, const QVariant &argument = {}) {
  return test::await(channel.invoke(method, argument));
}

// The host and the folder are new for each test. Peers are locals of the test body, so they stop
// before the folder with their input files is removed.
class SessionHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mainDesktop(), nullptr);
    host_ = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{mainDesktop()->display(), false});
  }
  std::shared_ptr<LinuxDesktopHost> host_;
  QTemporaryDir folder_;
};

TEST_F(SessionHost, ClipboardTextGoesBothWays) {
  const QString text = u"中文剪贴板 😀 é"_s;
  EXPECT_EQ(invoke(*host_, u"writeClipboard"_s, QVariantMap{{u"text"_s, text}}), QVariant());
  EXPECT_EQ(runPumping(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}), text.toUtf8());

  const QString theirs = u"别人复制的字 🎉"_s;
  QFile file(folder_.filePath(u"text"_s));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(theirs.toUtf8());
  file.close();
  // With -quiet xclip stays in the foreground instead of forking, so the pid that Peer stops is
  // the clipboard's owner.
  Peer xclip(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s, file.fileName()});
  ASSERT_TRUE(xclip.started());
  // xclip takes the clipboard some time after it starts, so reading is repeated until its text
  // appears.
  EXPECT_TRUE(test::pumpUntil([&] {
    return invoke(*host_, u"readClipboard"_s).toMap() == QVariantMap{{u"text"_s, theirs}};
  }));
  // A number as the text must be refused, not turned into "5".
  EXPECT_THROW(invoke(*host_, u"writeClipboard"_s, QVariantMap{{u"text"_s, 5}}), ChannelPlatformError);
}

TEST_F(SessionHost, CopiedFilesArePathsAndAnImageAloneIsEmpty) {
  QFile list(folder_.filePath(u"uris"_s));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  // A URI list ends its lines with CRLF and percent-encodes UTF-8 bytes: %20 becomes a space and
  // %E4%B8%AD%E6%96%87 becomes 中文.
  list.write("file:///tmp/a%20b.txt\r\nfile:///tmp/%E4%B8%AD%E6%96%87.txt\r\n");
  list.close();
  {
    Peer xclip(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"text/uri-list"_s, u"-i"_s,
                            list.fileName()});
    ASSERT_TRUE(xclip.started());
    const QVariantMap expected{{u"files"_s, QVariantList{u"/tmp/a b.txt"_s, u"/tmp/中文.txt"_s}}};
    QVariantMap seen;
    EXPECT_TRUE(test::pumpUntil([&] { return (seen = invoke(*host_, u"readClipboard"_s).toMap()) == expected; }))
        << seen.keys().join(u","_s).toStdString();
  }
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString png = folder_.filePath(u"image.png"_s);
  ASSERT_TRUE(image.save(png));
  Peer xclip(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"image/png"_s, u"-i"_s, png});
  ASSERT_TRUE(xclip.started());
  // Gives the new xclip time to take the clipboard, so that the empty map below is an answer about
  // the image and not about a clipboard that has no owner yet.
  test::pump(500);
  EXPECT_TRUE(test::pumpUntil([&] { return invoke(*host_, u"readClipboard"_s).toMap().isEmpty(); }));
}

// Adds up the three places a notification can be, so one that moves from displayed to history
// leaves the total unchanged. A failed query counts as -1000: two zeros and one failure give
// -1000, so a total below zero shows that dunst is not answering yet.
qint64 dunstCount() {
  qint64 total = 0;
  for (const char *kind : {"displayed", "history", "waiting"})
    total += runPumping(u"dunstctl"_s, {u"count"_s, QString::fromLatin1(kind)}).value_or("-1000").trimmed().toLongLong();
  return total;
}

TEST_F(SessionHost, NotificationsReachTheServerOnlyWhenOneRuns) {
  const QVariantMap note{{u"title"_s, u"后台命令结束"_s}, {u"body"_s, u"make && ./run <in.txt"_s}};
  // With no notification server the answer is false rather than an error, so none may be running
  // when the test starts.
  EXPECT_EQ(invoke(*host_, u"notify"_s, note), QVariant(false));

  Peer dunst(u"dunst"_s, {});
  ASSERT_TRUE(dunst.started());
  // A started process may not be on the bus yet; the count and the notification have to wait until
  // it answers.
  ASSERT_TRUE(test::pumpUntil([&] { return dunstCount() >= 0; }));
  const qint64 before = dunstCount();
  EXPECT_EQ(invoke(*host_, u"notify"_s, note), QVariant(true));
  EXPECT_TRUE(test::pumpUntil([&] { return dunstCount() > before; }));
  // The ampersand has to be escaped before the angle brackets, or &lt; would itself become
  // &amp;lt;.
  EXPECT_EQ(escapeNotificationMarkup(u"a && b <c> d"_s), u"a &amp;&amp; b &lt;c&gt; d"_s);
}

// logind and the screen saver as far as the host asks them.
class ServiceDouble final : public QDBusVirtualObject {
 public:
  bool locked = false;
  bool screenSaverActive = false;
  // Counts the Inhibit calls answered and is not lowered when one is released.
  int inhibitors = 0;
  // Our end of the latest inhibitor's pipe, owned here; -1 until one is asked for.
  int readEnd = -1;

  ~ServiceDouble() override {
    if (readEnd >= 0) ::close(readEnd);
  }

  QString introspect(const QString &) const override { return {}; }

  // Goes by the member name alone, whatever the path or interface. Returning false makes QtDBus
  // answer the caller with an error.
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    const QString member = message.member();
    QDBusMessage reply;
    if (member == u"GetSessionByPID") {
      reply = message.createReply(QVariant::fromValue(QDBusObjectPath(u"/org/freedesktop/login1/session/_31"_s)));
    } else if (member == u"Get" && message.arguments().value(1) == u"LockedHint"_s) {
      // Get carries the interface and then the property, hence argument 1 above; its reply wraps
      // the value in a variant.
      reply = message.createReply(QVariant::fromValue(QDBusVariant(locked)));
    } else if (member == u"Inhibit") {
      // A pipe plays the inhibitor lock: the caller gets the write end, and the read end kept here
      // sees end of file once every copy of the write end is closed. O_CLOEXEC keeps programs
      // started meanwhile from inheriting a copy and holding the pipe open.
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return false;
      if (readEnd >= 0) ::close(readEnd);
      readEnd = ends[0];
      ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
      ++inhibitors;
      {
        // The wrapper duplicates the descriptor, so the original must still be closed below, or
        // the pipe would never reach its end.
        const QDBusUnixFileDescriptor sent(ends[1]);
        reply = message.createReply(QVariant::fromValue(sent));
      }
      ::close(ends[1]);
    } else if (member == u"GetActive") {
      reply = message.createReply(screenSaverActive);
    } else {
      return false;
    }
    return connection.send(reply);
  }

  // Whether the holder of the inhibitor's other end has closed it.
  bool inhibitorClosed() const {
    // On the non-blocking pipe, read returns 0 once the writers are gone and -1 while one remains,
    // as nothing is ever written. Before the first Inhibit the answer is false.
    char byte;
    return readEnd >= 0 && ::read(readEnd, &byte, 1) == 0;
  }
};

// Keeps a double on the bus for as long as the scope lasts. It does not own the object, which must
// outlive it.
class ServiceOnBus {
 public:
  ServiceOnBus(QDBusConnection bus, const QString &service, const QString &path, ServiceDouble *object)
      : bus_(bus), service_(service), path_(path) {
    // The object goes up before the name, so whoever sees the name finds it ready. SubPath also
    // brings calls to paths below it here, such as the session path that GetSessionByPID returns.
    registered_ = bus_.registerVirtualObject(path, object, QDBusConnection::SubPath) &&
                  bus_.registerService(service);
  }
  ~ServiceOnBus() {
    bus_.unregisterService(service_);
    bus_.unregisterObject(path_, QDBusConnection::UnregisterTree);
  }
  bool registered() const { return registered_; }

 private:
  QDBusConnection bus_;
  QString service_, path_;
  bool registered_ = false;
};

// Opens a connection of the double's own. Qt hands back the existing connection when a name is
// used again, so callers pass different names.
QDBusConnection doubleConnection(const char *variable, const QString &name) {
  return QDBusConnection::connectToBus(QString::fromUtf8(qgetenv(variable)), name);
}

TEST_F(SessionHost, LockStateComesFromLogindElseTheScreenSaver) {
  ServiceDouble login1;
  const QDBusConnection system = doubleConnection("DBUS_SYSTEM_BUS_ADDRESS", u"login1-double"_s);
  ASSERT_TRUE(system.isConnected());
  {
    // The block's end takes logind off the bus, which sets up the case below where nobody answers.
    ServiceOnBus onBus(system, u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s, &login1);
    ASSERT_TRUE(onBus.registered());
    for (const bool locked : {true, false}) {
      login1.locked = locked;
      EXPECT_EQ(invoke(*host_, u"isLocked"_s), QVariant(locked));
    }
  }
  // Neither answers: a platform error, which the shell reads as unlocked.
  EXPECT_THROW(invoke(*host_, u"isLocked"_s), ChannelPlatformError);
  EXPECT_FALSE(test::await(createDesktopShell(host_)->isLocked()));

  ServiceDouble saver;
  // True, because false could not be told from the shell's unlocked fallback.
  saver.screenSaverActive = true;
  const QDBusConnection session = doubleConnection("DBUS_SESSION_BUS_ADDRESS", u"saver-double"_s);
  ServiceOnBus onBus(session, u"org.freedesktop.ScreenSaver"_s, u"/org/freedesktop/ScreenSaver"_s, &saver);
  ASSERT_TRUE(onBus.registered());
  EXPECT_EQ(invoke(*host_, u"isLocked"_s), QVariant(true));
}

TEST_F(SessionHost, KeepAwakeHoldsOneInhibitorWhileOn) {
  // Nothing offers logind yet, so asking to stay awake has to fail visibly.
  EXPECT_THROW(invoke(*host_, u"keepAwake"_s, QVariantMap{{u"on"_s, true}}), ChannelPlatformError);

  ServiceDouble login1;
  const QDBusConnection system = doubleConnection("DBUS_SYSTEM_BUS_ADDRESS", u"inhibit-double"_s);
  ServiceOnBus onBus(system, u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s, &login1);
  ASSERT_TRUE(onBus.registered());
  EXPECT_EQ(invoke(*host_, u"keepAwake"_s, QVariantMap{{u"on"_s, true}}), QVariant());
  EXPECT_EQ(invoke(*host_, u"keepAwake"_s, QVariantMap{{u"on"_s, true}}), QVariant());
  // Two requests to turn it on made one Inhibit call, and the open pipe shows that its lock is
  // still held.
  EXPECT_EQ(login1.inhibitors, 1);
  EXPECT_FALSE(login1.inhibitorClosed());
  EXPECT_EQ(invoke(*host_, u"keepAwake"_s, QVariantMap{{u"on"_s, false}}), QVariant());
  // Copies of the descriptor inside the bus library's messages go a moment
  // later.
  EXPECT_TRUE(test::pumpUntil([&] { return login1.inhibitorClosed(); }));
}

TEST(DefaultChannel, TheFactoriesTakeTheRealHost) {
  const std::shared_ptr<DesktopChannel> channel = defaultDesktopChannel();
  // Makes sure the checks below run against the real host, since the factories are called without
  // a channel.
  ASSERT_NE(std::dynamic_pointer_cast<LinuxDesktopHost>(channel), nullptr);
  const auto session = createDesktopSession();
  const DesktopScreenshot shot = test::await(session->shoot());
  EXPECT_GT(shot.imageWidth, 0);
  EXPECT_TRUE(session->available());

  const auto clipboard = createClipboard();
  ASSERT_NE(clipboard, nullptr);
  test::await(clipboard->writeText(u"经由工厂"_s));
  EXPECT_EQ(test::await(clipboard->read()).text, u"经由工厂"_s);

  const auto shell = createDesktopShell();
  EXPECT_TRUE(test::await(shell->lastHumanInput()).has_value());
  EXPECT_FALSE(test::await(shell->isLocked()));
  EXPECT_TRUE(test::await(shell->registerHotkey()));
  // Gives the hotkey back, so that it is not left registered on the shared desktop after this
  // test.
  test::await(shell->unregisterHotkey());
}

}  // namespace
}  // namespace q7
