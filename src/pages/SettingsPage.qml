import QtQuick
import Q7

// The settings tab as the shell loads it by name: the settings home, with
// the pages other screens own opened over the window by their file names.
SettingsHomePage {
    id: tab

    readonly property var fileNames: ({"SettingsHooksPage": "HooksPage"})
    // The state objects each page is made with: a page given a property it
    // does not declare is not made at all.
    readonly property var stateNames: ({
        "HooksPage": ["settings"],
        "ConnectorsPage": ["settings", "chat"],
        "SkillsPage": ["skills", "chat"],
        "SkillStorePage": ["chat", "skills"],
        "EvolutionPage": ["chat"]
    })

    pageFor: (name, properties) => {
        const file = tab.fileNames[name] || name
        const url = ShellKit.pageUrl(file)
        if (url === "" || !Q7Route.stack)
            return false
        const given = {}
        for (const state of tab.stateNames[file] || [])
            given[state] = tab[state]
        for (const key in properties) {
            // The skill store reloads the skills itself after a change; a
            // handler is not a property a page can be made with.
            if (key !== "onChanged")
                given[key] = properties[key]
        }
        Q7Route.push(Qt.createComponent(url), given)
        return true
    }
}
