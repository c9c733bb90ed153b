import QtQuick
import QtQuick.Layouts
import Q7

// The application's home: the four tabs (chat, memory, skills, settings)
// in one stack (the chat kept, the others made when shown), beside the
// conversation sidebar from 900 px on and above the bottom bar below that;
// pushed pages go on the route stack over it; transient messages float at
// the bottom.
Item {
    id: shell

    property QtObject chat: null
    property QtObject settings: null
    property QtObject memory: null
    property QtObject skills: null
    property int currentIndex: 0
    readonly property bool wide: width >= 900
    // Components by page name, for pages the module does not carry or tests
    // replace; other names load the module's pages/<Name>.qml, or a
    // placeholder while there is none.
    property var pageComponents: ({})
    readonly property var pageNames: ["ChatPage", "MemoryPage", "SkillsPage", "SettingsPage"]
    readonly property var pageTitles: ["聊天", "记忆", "技能", "设置"]

    function go(index) {
        if (index >= 0 && index < pageNames.length)
            currentIndex = index
    }
    // What each built-in page is made with (its required properties among
    // them).
    function initialProperties(name) {
        switch (name) {
        case "ChatPage":
            return {chat: shell.chat, settings: shell.settings, openSettings: () => shell.go(3)}
        case "MemoryPage":
            return {memory: shell.memory}
        case "SkillsPage":
            return {skills: shell.skills, root: true}
        case "SettingsPage":
            return {settings: shell.settings, skills: shell.skills, chat: shell.chat,
                    showMessage: (text, ms) => TransientMessages.show(text, ms || 0)}
        }
        return {}
    }
    function page(index) {
        const loader = pageRepeater.itemAt(index)
        return loader ? loader.item : null
    }

    AmbientBackdrop {
        id: backdrop
        anchors.fill: parent
    }

    Q7PageStack {
        id: routes
        anchors.fill: parent
        initialItem: home
        Component.onCompleted: Q7Route.stack = routes
        Component.onDestruction: if (Q7Route.stack === routes) Q7Route.stack = null
    }

    Item {
        id: home
        objectName: "home"

        ConversationSidebar {
            id: sidebar
            objectName: "sidebar"
            visible: shell.wide
            height: parent.height
            backdrop: backdrop
            chat: shell.chat
            settings: shell.settings
            currentIndex: shell.currentIndex
            onGo: index => shell.go(index)
        }

        // Re-anchored, never rebuilt, when the window crosses 900 px: the
        // shown page keeps its draft, attachments, scroll position and open
        // details.
        StackLayout {
            id: pages
            objectName: "pages"
            x: shell.wide ? sidebar.width : 0
            width: parent.width - x
            height: parent.height - (shell.wide ? 0 : bottomBar.height)
            currentIndex: shell.currentIndex

            Repeater {
                id: pageRepeater
                model: shell.pageNames
                delegate: Loader {
                    id: pageLoader
                    required property string modelData
                    required property int index
                    readonly property var given: shell.pageComponents[modelData]
                    readonly property string builtIn: given ? "" : ShellKit.pageUrl(modelData)
                    objectName: "page:" + modelData
                    visible: index === shell.currentIndex
                    // The chat page lives as long as the shell; another tab
                    // is made when it is shown and let go when it is left,
                    // so only what is on screen takes memory.
                    readonly property bool wanted: index === 0 || index === shell.currentIndex
                    function build() {
                        if (given)
                            sourceComponent = given
                        else if (builtIn !== "")
                            setSource(builtIn, shell.initialProperties(modelData))
                        else
                            sourceComponent = placeholder
                    }
                    function release() {
                        sourceComponent = undefined
                        source = ""
                    }
                    onWantedChanged: wanted ? build() : release()
                    Component.onCompleted: if (wanted) build()
                    onLoaded: {
                        if ("chat" in item && !item.chat)
                            item.chat = Qt.binding(() => shell.chat)
                        if ("settings" in item && !item.settings)
                            item.settings = Qt.binding(() => shell.settings)
                        // The chat page's way to the settings tab.
                        if ("openSettings" in item)
                            item.openSettings = () => shell.go(3)
                        // The skills page as a tab shows no back arrow.
                        if (modelData === "SkillsPage" && "root" in item)
                            item.root = true
                    }
                    Component {
                        id: placeholder
                        PagePlaceholder { title: shell.pageTitles[pageLoader.index] }
                    }
                }
            }
        }

        ShellBottomBar {
            id: bottomBar
            objectName: "bottomBar"
            visible: !shell.wide
            anchors.bottom: parent.bottom
            width: parent.width
            currentIndex: shell.currentIndex
            onGo: index => shell.go(index)
        }
    }

    TransientMessageHost {}
}
