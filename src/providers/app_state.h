#pragma once
// The state objects of one application window over one booted runtime:
// the runtime's own facade, the settings, the chat, the memories and the
// skills. Each is made when first asked for (a page that never opens never
// loads its data) and all go together with this object, newest first. QML
// reaches them as the singletons of "Q7.State" through the installed one.

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

namespace q7 {

class ChatProvider;
class MemoryProvider;
class Q7Runtime;
class RuntimeState;
class SettingsProvider;
class SkillsProvider;

class AppState : public QObject {
  Q_OBJECT

 public:
  explicit AppState(std::shared_ptr<Q7Runtime> runtime, QObject *parent = nullptr);
  ~AppState() override;

  // The one QML's singletons come from; none before the boot.
  static AppState *current();
  static void install(AppState *state);

  const std::shared_ptr<Q7Runtime> &runtime() const { return runtime_; }

  RuntimeState *runtimeState();
  SettingsProvider *settings();
  // The chat is what the settings' session-shaping changes reset.
  ChatProvider *chat();
  MemoryProvider *memory();
  SkillsProvider *skills();

  // Whether the chat was made so far; asking makes none.
  bool madeChat() const { return chat_ != nullptr; }

  // The chat's part of the exit: its run ends and what it showed is stored.
  // Nothing to do when no chat was made.
  QCoro::Task<> shutdownChat();

 Q_SIGNALS:
  void settingsMade(q7::SettingsProvider *settings);

 private:
  template <typename T>
  T *remember(T *object);

  std::shared_ptr<Q7Runtime> runtime_;
  RuntimeState *runtimeState_ = nullptr;
  SettingsProvider *settings_ = nullptr;
  ChatProvider *chat_ = nullptr;
  MemoryProvider *memory_ = nullptr;
  SkillsProvider *skills_ = nullptr;
  QList<QObject *> made_;
};

}  // namespace q7
