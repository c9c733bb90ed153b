import QtQuick
import Q7

// The settings tab as the shell loads it by name: the settings home, with
// the pages other screens own opened over the window by their file names.
SettingsHomePage {
    id: tab

    readonly property var fileNames: ({"SettingsHooksPage": "HooksPage"})

    pageFor: (name, properties) => {
        const url = ShellKit.pageUrl(tab.fileNames[name] || name)
        if (url === "" || !Q7Route.stack)
            return false
        const given = Object.assign({chat: tab.chat, settings: tab.settings}, properties)
        if (tab.skills)
            given.skills = tab.skills
        // The skill store reloads the skills itself after a change; a
        // handler is not a property a page can be made with.
        delete given.onChanged
        Q7Route.push(Qt.createComponent(url), given)
        return true
    }
}
