// Boots a runtime over a folder, points the provider "custom" at the given
// address, sends one message through the chat's engine and prints "streaming"
// once the first words of the answer have arrived; then waits to be killed.
//   chat_crash_host <folder> <base url> <message>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

#include "core/agent/chat_rows.h"
#include "core/agent/conversation_session.h"
#include "core/util/detached.h"
#include "services/app/app_start.h"
#include "services/runtime/runtime_chat_host.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"

namespace {

using namespace Qt::StringLiterals;

class OneKey : public q7::SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return u"sk-crash-test"_s; }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

bool answerStarted(const q7::ChatRows &rows) {
  for (const q7::ChatItem &item : rows.items())
    if (const auto *assistant = std::get_if<std::shared_ptr<q7::AssistantItem>>(&item))
      if (*assistant && !(*assistant)->text.isEmpty()) return true;
  return false;
}

QCoro::Task<> start(QString folder, QString baseUrl, QString message) {
  std::shared_ptr<q7::FilePreferencesStore> store =
      co_await q7::FilePreferencesStore::open(QDir(folder).filePath(u"config"_s));
  q7::Preferences::installStore(store);
  q7::BootOptions options;
  options.supportDir = QDir(folder).filePath(u"support"_s);
  options.secretBackend = std::make_shared<OneKey>();
  std::shared_ptr<q7::Q7Runtime> runtime = co_await q7::bootForStart(options);
  co_await runtime->settings()->setProviderId(u"custom"_s);
  co_await runtime->settings()->setCustomBaseUrl(baseUrl);
  co_await runtime->settings()->setModelFor(u"custom"_s, u"test-model"_s);

  // Both live until the process is killed.
  auto *rows = new q7::ChatItemList;
  auto *chat = new q7::ConversationSession(std::make_shared<q7::RuntimeChatHost>(runtime), runtime->messageStore(),
                                           runtime->conversationStore(), rows);
  co_await chat->submit(q7::op::Load{});
  const auto sayOnce = [rows] {
    static bool said = false;
    if (said || !answerStarted(*rows)) return;
    said = true;
    std::puts("streaming");
    std::fflush(stdout);
  };
  chat->setListener([sayOnce](const q7::SessionEvent &) { sayOnce(); });
  q7::runDetached(chat->submit(q7::op::Send{message}));
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  QTimer::singleShot(0, [folder = QString::fromLocal8Bit(argv[1]), url = QString::fromLocal8Bit(argv[2]),
                         message = QString::fromUtf8(argv[3])] { q7::runDetached(start(folder, url, message)); });
  return app.exec();
}
