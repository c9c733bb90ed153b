#pragma once
// One start of the real program for the tests and benchmarks that drive it
// from outside: a copy of it in a temporary folder beside a "userdata"
// folder (a portable copy, so its data lands there and nowhere else), HOME
// and the XDG folders there too, its preferences pointing the "custom"
// provider at a local model server, the key in a private gnome-keyring on
// the desktop's bus, its debug output collected as it comes. Everything it
// starts is stopped by pid.
//
// Header-only: the program's tests and the program's benchmarks share it.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <sqlite3.h>

#include "core/util/json.h"
#include "core/view/palette.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/wait.h"

namespace q7::test {

class ProgramScene {
 public:
  static constexpr char kTitle[] = "tolvane v38";

  // Folders, the program's copy and its preferences; error() says what
  // failed.
  ProgramScene(HeadlessDesktop &desktop, const QString &modelBaseUrl) : desktop_(desktop) {
    if (!dir_.isValid()) {
      fail(QStringLiteral("no temporary folder"));
      return;
    }
    for (const char *folder : {"home", "config", "data", "cache", "app", "app/userdata"})
      QDir().mkpath(dir_.filePath(QString::fromLatin1(folder)));
    program_ = dir_.filePath(QStringLiteral("app/q7"));
    if (!QFile::copy(programPath(), program_)) {
      fail(QStringLiteral("the program is not built: ") + programPath());
      return;
    }
    const Json preferences{{"q7.settings.provider_id", "custom"},
                           {"q7.settings.custom_base_url", toStd(modelBaseUrl)},
                           {"q7.settings.model.custom", "test-model"}};
    QFile file(dir_.filePath(QStringLiteral("app/userdata/preferences.json")));
    if (!file.open(QIODevice::WriteOnly)) {
      fail(QStringLiteral("preferences not written"));
      return;
    }
    file.write(QByteArray::fromStdString(dumpJson(preferences)));
    file.close();
    environment_ = desktop.environment();
    environment_.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment_.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    environment_.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
    environment_.insert(QStringLiteral("ASAN_OPTIONS"),
                        QStringLiteral("detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"));
    storeKey();
  }
  ~ProgramScene() {
    if (q7_.state() == QProcess::NotRunning) return;
    q7_.kill();
    q7_.waitForFinished(30'000);
  }

  bool ok() const { return error_.isEmpty(); }
  const QString &error() const { return error_; }
  QProcessEnvironment &environment() { return environment_; }
  QProcess &process() { return q7_; }
  const QByteArray &log() const { return log_; }
  QString database() const { return dir_.filePath(QStringLiteral("app/userdata/q7.db")); }

  void start() {
    q7_.setProcessEnvironment(environment_);
    QObject::connect(&q7_, &QProcess::readyReadStandardError, &q7_, [this] { log_ += q7_.readAllStandardError(); });
    q7_.start(program_, {});
    if (!q7_.waitForStarted(30'000)) fail(QStringLiteral("the program did not start"));
  }
  bool running() const { return q7_.state() != QProcess::NotRunning; }

  bool logged(const char *text, int limitMs = 180'000) {
    pumpUntil([&] { return log_.contains(text) || !running(); }, limitMs);
    return log_.contains(text);
  }

  // Runs a tool on the display to its end; its standard output.
  QByteArray run(const QString &name, const QStringList &arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start(outsideProgram(name), arguments);
    if (!tool.waitForStarted(30'000)) return {};
    tool.waitForFinished(60'000);
    return tool.readAllStandardOutput();
  }
  // Starts a tool on the display and returns at once, for an action that is
  // timed: what it sets off is then seen while the tool still runs (xdotool
  // sleeps a tenth of a second after a click before it ends). The caller
  // keeps the process until it ended.
  std::unique_ptr<QProcess> start(const QString &name, const QStringList &arguments) {
    auto tool = std::make_unique<QProcess>();
    tool->setProcessEnvironment(environment_);
    tool->start(outsideProgram(name), arguments);
    return tool;
  }

  // The program's window as the window manager lists it; empty before.
  QString windowId() {
    const QByteArray pid = QByteArray::number(q7_.processId());
    for (const QByteArray &line : run(QStringLiteral("wmctrl"), {QStringLiteral("-lp")}).split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (line.endsWith(kTitle) && f.size() >= 3 && f[2] == pid) return QString::fromLatin1(f[0]);
    }
    return {};
  }
  QSize windowSize() {
    QSize size;
    const QString id = windowId();
    if (id.isEmpty()) return size;
    const QByteArray geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                                QString::number(id.toULongLong(nullptr, 16))});
    for (const QByteArray &line : geometry.split('\n')) {
      if (line.startsWith("WIDTH=")) size.setWidth(line.mid(6).toInt());
      if (line.startsWith("HEIGHT=")) size.setHeight(line.mid(7).toInt());
    }
    return size;
  }
  // A click at x, y of the window.
  void click(int x, int y) { run(QStringLiteral("xdotool"), clickArguments(windowId(), x, y)); }
  // xdotool's arguments for that click in a window found before
  // (windowId()).
  static QStringList clickArguments(const QString &windowId, int x, int y) {
    const QString window = QString::number(windowId.toULongLong(nullptr, 16));
    return {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
            QString::number(y), QStringLiteral("click"), QStringLiteral("1")};
  }
  void key(const QString &name) { run(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }
  // Asks the window manager to close the window, as its close button does.
  void closeWindow() { run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), windowId()}); }

  // Types words into the composer and sends them, again until asked says
  // the model was asked (the splash may still be fading out at first).
  bool send(const QString &words, const std::function<bool()> &asked) {
    return pumpUntil(
        [&] {
          const QSize window = windowSize();
          if (window.isEmpty()) return false;
          // The composer runs along the window's foot.
          click(window.width() * 4 / 10, window.height() - 76);
          run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), words});
          key(QStringLiteral("Return"));
          return pumpUntil(asked, 5'000);
        },
        180'000);
  }
  // The composer's action button while a run streams (stop): the filled
  // disc of the accent colour at the composer's right end, found on a
  // capture of the window; none when it is not drawn.
  std::optional<QPoint> stopButton() {
    const QString id = windowId();
    QTemporaryDir scratch;
    if (id.isEmpty() || !scratch.isValid()) return std::nullopt;
    const QString path = scratch.filePath(QStringLiteral("window.png"));
    run(QStringLiteral("import"), {QStringLiteral("-window"), id, path});
    const QImage image(path);
    if (image.isNull()) return std::nullopt;
    const QColor accent = view::Q7Colors::light().accent;
    QRect found;
    for (int y = std::max(0, image.height() - 160); y < image.height(); ++y)
      for (int x = image.width() / 2; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (qAbs(c.red() - accent.red()) + qAbs(c.green() - accent.green()) + qAbs(c.blue() - accent.blue()) < 24)
          found = found.united(QRect(x, y, 1, 1));
      }
    if (found.width() < 10 || found.height() < 10) return std::nullopt;
    return found.center();
  }
  bool clickStopButton() {
    const std::optional<QPoint> at = stopButton();
    if (at) click(at->x(), at->y());
    return at.has_value();
  }

  // The newest assistant row of the database: its length in characters
  // and its cut cause (0 when not cut); none when there is none.
  struct StoredAnswer {
    qint64 chars = 0;
    int cut = 0;
    QString tail;  // its last 40 characters
  };
  std::optional<StoredAnswer> storedAnswer() const {
    sqlite3 *db = nullptr;
    std::optional<StoredAnswer> answer;
    if (sqlite3_open_v2(database().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5'000);
      sqlite3_stmt *query = nullptr;
      const char sql[] =
          "SELECT length(content), coalesce(cut, 0), substr(content, -40) FROM messages "
          "WHERE role = 'assistant' ORDER BY seq DESC, rowid DESC LIMIT 1";
      if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
        answer = StoredAnswer{sqlite3_column_int64(query, 0), sqlite3_column_int(query, 1),
                              QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 2)))};
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return answer;
  }

 private:
  void fail(const QString &text) {
    if (error_.isEmpty()) error_ = text;
  }

  // gnome-keyring on the desktop's bus, unlocked, holding the key for the
  // "custom" provider where the program looks for it.
  void storeKey() {
    QProcessEnvironment changes;
    changes.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    changes.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    QProcess *keyring = desktop_.spawn(QStringLiteral("gnome-keyring-daemon"),
                                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                        QStringLiteral("--components=secrets")},
                                       changes);
    if (!keyring) return fail(QStringLiteral("gnome-keyring-daemon did not start"));
    keyring->write("q7-test-password");
    keyring->closeWriteChannel();
    pumpUntil(
        [&] {
          const std::optional<QByteArray> answer = desktop_.run(
              QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:org.freedesktop.secrets")});
          return (answer && answer->contains("boolean true")) || keyring->state() == QProcess::NotRunning;
        },
        60'000);
    if (keyring->state() == QProcess::NotRunning) return fail(QStringLiteral("the keyring ended"));
    QProcess *store = desktop_.spawn(
        QStringLiteral("secret-tool"),
        {QStringLiteral("store"), QStringLiteral("--label=Q7"), QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"),
         QStringLiteral("server"), QStringLiteral("Q7"), QStringLiteral("user"), QStringLiteral("q7.api_key.custom"),
         QStringLiteral("type"), QStringLiteral("plaintext")},
        changes);
    if (!store) return fail(QStringLiteral("secret-tool did not start"));
    store->write("sk-program-test");
    store->closeWriteChannel();
    pumpUntil([&] { return store->state() == QProcess::NotRunning; }, 60'000);
    if (store->exitCode() != 0) fail(QStringLiteral("the key was not stored: ") + QString::fromUtf8(store->readAllStandardError()));
  }

  HeadlessDesktop &desktop_;
  QTemporaryDir dir_;
  QString program_;
  QProcessEnvironment environment_;
  QProcess q7_;
  QByteArray log_;
  QString error_;
};

}  // namespace q7::test
