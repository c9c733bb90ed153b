import QtQuick
import Q7
import Q7.State

// The application page under the splash: the shell on the theme's
// background, over the state objects the boot made.
Rectangle {
    color: Theme.colors.background

    BrowserHost {
        AppShell {
            objectName: "appShell"
            chat: ChatProvider
            settings: SettingsProvider
            memory: MemoryProvider
            skills: SkillsProvider
        }
    }
}
