// Writes a setting over and over into the preferences of a folder until it
// is killed, so a test can kill it mid-write. Prints "ready" once the first
// write has landed.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "core/util/detached.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/settings_store.h"

namespace {

QCoro::Task<> writeForever(QString folder) {
  std::shared_ptr<q7::FilePreferencesStore> store = co_await q7::FilePreferencesStore::open(folder);
  q7::Preferences::installStore(store);
  std::unique_ptr<q7::SettingsStore> settings = co_await q7::SettingsStore::open();
  // A long value makes each write large enough to be caught in the middle.
  const QString filler(20000, u'x');
  for (qint64 n = 0;; ++n) {
    QCoro::Task<> written = settings->setProjectDir(QStringLiteral("/work/") + QString::number(n) + filler);
    co_await written;
    if (n == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  QTimer::singleShot(0, [folder = QString::fromLocal8Bit(argv[1])] { q7::runDetached(writeForever(folder)); });
  return app.exec();
}
