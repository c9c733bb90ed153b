#pragma once
// The settings home's four group summaries, kept current from the settings,
// skills and chat states (every notification of any moves them). The
// connectors are counted from the chat's runtime, as the ability page does.
//
// `SettingsHomePage` (`src/pages/`) is the settings tab's entry: the shell
// gives it `settings` (SettingsProvider), `skills` (SkillsProvider) and `chat`
// (ChatProvider), and may give it `showMessage(text, ms)` (without one,
// `TransientMessages.show`), `pageFor(name, properties)` (answers true when the
// shell opened a page other screens own: "SettingsHooksPage", "ConnectorsPage",
// "SkillsPage" with `root` false, "SkillStorePage" with `onChanged`,
// "EvolutionPage"; otherwise a placeholder page is pushed). `SettingsPage` is
// the home as the shell's settings tab: it routes those names to the module's
// page files over the window. The model card picks through
// `ShellDialogs.pickModel`, the window's one `ModelPickerDialog`, and stores
// the answer only while the card still exists. The section pages go over the
// whole window through `Q7Route` once the shell has set its stack, else onto
// the home's own StackView (`depth`, `currentPage`, `busy`; what the tests
// use); page changes jump under reduced motion.
//
// Everything that decides lives in card states (`providers/settings/`,
// registered creatable in "Q7.State"): `SettingsSummaries` (the home's four
// lines: the provider by its display name; the connectors counted with
// `view::connectedServerCount` over the chat's runtime, the count the
// connectors page and `McpCardState` give, the built-in server apart),
// `ModelCardState` (fields filled on open and refilled only when the provider
// changes; the picker asked for through `pickModel`), `BehaviourCardState`
// (price field, hooks line, project folder; the rules file is looked up on open
// and when the folder changes, never on other redraws), `BrowserCardState`,
// `McpCardState`, `SkillCardState`, and the texts of `settings_text` (pure).
// Operations are coroutines for C++ and invokables that start them; outcomes
// reach QML as signals (`message`, `pickModel`, `noticeRequested`,
// `siteFieldCleared`), which a closed card never sends, so no QML continuation
// runs on a destroyed view.
//
// Session resets are the settings state's (`SessionControl`): a stored change
// that shapes the agent resets the chat's session whether or not the page is
// still open; the cards never reset themselves.
//
// `AutoApproveConfirm` (`src/widgets/`): the auto-mode warning, `ask()` then
// `finished(accepted)`; only its confirming button answers true. The chat
// screen's mode chip uses it too. `BrowserHost` (`src/widgets/`) lays its one
// child over the window and holds the runtime's driver.
//
// Tests: `tests/providers/settings` (gtest, real preferences file, keys in
// memory, the scripted HTTP server, the npm "everything" MCP server with the
// built-in draft server, Chromium through the real driver on an Xvfb of its
// own), `tests/pages` (`settings_pages_tests`, Qt Quick Test over real state
// objects, leak-checked) and `tests/screens/settings_screen_check.cpp`
// (screenshots `settings-*.png`).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "providers/settings_provider.h"
#include "providers/skills_provider.h"

namespace q7 {

class SettingsSummaries : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY changed)
  Q_PROPERTY(q7::SkillsProvider *skills READ skills WRITE setSkills NOTIFY changed)
  Q_PROPERTY(QObject *chat READ chat WRITE setChat NOTIFY changed)
  Q_PROPERTY(QString model READ model NOTIFY changed)
  Q_PROPERTY(QString behaviour READ behaviour NOTIFY changed)
  Q_PROPERTY(QString ability READ ability NOTIFY changed)
  Q_PROPERTY(QString appearance READ appearance NOTIFY changed)

 public:
  explicit SettingsSummaries(QObject *parent = nullptr) : QObject(parent) {}

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  SkillsProvider *skills() const { return skills_; }
  void setSkills(SkillsProvider *skills);
  QObject *chat() const { return chat_; }
  void setChat(QObject *chat);

  QString model() const;
  QString behaviour() const;
  QString ability() const;
  QString appearance() const;

 Q_SIGNALS:
  void changed();

 private:
  QPointer<SettingsProvider> settings_;
  QPointer<SkillsProvider> skills_;
  QPointer<QObject> chat_;
};

}  // namespace q7
