#pragma once
// The state objects of one application window over one booted runtime:
// the runtime's own facade, the settings, the chat, the memories and the
// skills. Each is made when first asked for (a page that never opens never
// loads its data) and all go together with this object, newest first. QML
// reaches them as the singletons of "Q7.State" through the installed one.
//
// The screens bind to state objects in `providers/` (library `q7state`): a
// `QObject` whose read-only properties all notify one `changed()` signal, with
// invokable operations. Each asynchronous operation exists twice: a coroutine
// for C++ named with "Async" (`saveApiKeyAsync`) and the invokable QML calls
// under the plain name, returning a `QCoro::QmlTask` that resolves with the
// same answer (`settings.saveApiKey(key).then(ok => …)`). Nothing throws to
// either side: failures become texts. Records QML reads are `Q_GADGET` values
// wrapping the engine's own (`MemoryEntryValue`, `SkillValue`,
// `LlmProviderValue`, `WorkLevelValue`, `ProjectSkillFailureValue`,
// `McpServerValue`, `ToolHookValue`; lists are `QVariantList`s of them), and
// enumerations live in namespaces of their own (`ThemeMode`, `BrowserProfile`).
// Each type declares its QML name beside its class (`QML_ELEMENT`,
// `QML_SINGLETON`, `QML_UNCREATABLE`) in the module "Q7.State", which the
// application makes known before it loads any QML. Coroutines copy the shared pointers
// they use and check a `QPointer` to the object after every wait; answers are
// numbered, and only the latest request's answer is applied (a provider switch
// A→B→A, a load that finishes after a quicker search).
//
// The QML surface is tested by `tests/providers/qml` (Qt Quick Test on the
// offscreen platform over real stores; every QML warning fails it).
//
// Invariants: a state object notifies one `changed()` signal for all its
// properties, starts coroutines from its invokables and returns at once, holds
// no QML type in its header, and applies only the latest request's answer.
//
// `AppState` (`providers/app_state`): the window's state objects over the
// runtime, each made on first use and owned in C++ (`CppOwnership`), the
// settings wired to the chat as their session control whichever comes first,
// destroyed newest first. QML sees them as singletons of "Q7.State":
// `Q7Runtime` (`RuntimeState`: MCP connections and errors, the video-draft
// server's error, project-skill failures, the browser card's operations
// answering `{ok, text}`), `SettingsProvider`, `ChatProvider`,
// `MemoryProvider`, `SkillsProvider`. C++ owners reach the runtime itself
// through `RuntimeState::runtime()`.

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
