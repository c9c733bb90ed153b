import QtQuick
import QtQuick.Layouts
import Q7

// The application's home: the four tabs (chat, memory, skills, settings)
// in one stack (the chat made at once, the others when first shown, and
// every one kept from then on), beside the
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
    // The shell's home and the pages pushed over it.
    readonly property int routeDepth: routes.depth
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
    // The chat tab at the front from wherever the user is: every page pushed
    // over the tabs goes too.
    function showChat() {
        if (routeDepth > 1)
            routes.pop(null)
        go(0)
    }
    // What each built-in page is made with (its required properties among
    // them).
    function initialProperties(name) {
        switch (name) {
        case "ChatPage":
            return {chat: shell.chat, settings: shell.settings, openSettings: () => shell.go(3),
                    showChat: () => shell.showChat()}
        case "MemoryPage":
            return {memory: shell.memory}
        case "SkillsPage":
            return {skills: shell.skills, chat: shell.chat, root: true}
        case "SettingsPage":
            return {settings: shell.settings, skills: shell.skills, chat: shell.chat,
                    showMessage: (text, ms) => TransientMessages.show(text, ms || 0)}
        }
        return {}
    }
    function page(index) {
        const loader = index >= 0 && index < pages.children.length ? pages.children[index] : null
        return loader ? loader.item : null
    }

    // One tab of the stack.
    component PageSlot: Loader {
        id: pageLoader
        required property string pageName
        required property int index
        readonly property var given: shell.pageComponents[pageName] // qmllint disable unqualified
        readonly property string builtIn: given ? "" : ShellKit.pageUrl(pageName)
        objectName: "page:" + pageName
        // The chat page is made with the shell; another tab when it is
        // first shown, so a start that never leaves the chat costs nothing
        // more. Once made, a tab is kept: its search, filter, scroll
        // position and open detail wait for the user's return.
        readonly property bool wanted: index === 0 || index === shell.currentIndex // qmllint disable unqualified
        // Once: "wanted" turns true while the slot is still being made,
        // before its onCompleted, and a second call would throw away the
        // page the first began.
        function build() {
            if (status !== Loader.Null)
                return
            if (given)
                sourceComponent = given
            else if (builtIn !== "")
                setSource(builtIn, shell.initialProperties(pageName))
            else
                sourceComponent = placeholder
        }
        onWantedChanged: if (wanted) build()
        Component.onCompleted: if (wanted) build()
        // Each page is a type of its own and takes what it declares, so the
        // loaded item is asked for each property by name.
        // qmllint disable type
        onLoaded: {
            if ("chat" in item && !item.chat)
                item.chat = Qt.binding(() => shell.chat)
            if ("settings" in item && !item.settings)
                item.settings = Qt.binding(() => shell.settings)
            // The chat page's way to the settings tab.
            if ("openSettings" in item)
                item.openSettings = () => shell.go(3)
            if ("showChat" in item)
                item.showChat = () => shell.showChat()
            if ("routeOnTop" in item)
                item.routeOnTop = Qt.binding(() => shell.routeDepth <= 1)
            // The skills page as a tab shows no back arrow.
            if (pageName === "SkillsPage" && "root" in item)
                item.root = true
        }
        // qmllint enable type
        Component {
            id: placeholder
            PagePlaceholder { title: shell.pageTitles[pageLoader.index] } // qmllint disable unqualified
        }
    }

    AmbientBackdrop {
        id: backdrop
        anchors.fill: parent
    }

    Q7PageStack {
        id: routes
        anchors.fill: parent
        initialItem: home
        // As the property's own type: compiled code stores only that exact type.
        Component.onCompleted: Q7Route.stack = routes as Item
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

            // Declared one by one, not repeated: the stack shows its
            // children by their order, and delegates made behind the splash
            // can join it out of order.
            PageSlot { pageName: shell.pageNames[0]; index: 0 }
            PageSlot { pageName: shell.pageNames[1]; index: 1 }
            PageSlot { pageName: shell.pageNames[2]; index: 2 }
            PageSlot { pageName: shell.pageNames[3]; index: 3 }
        }

        // Made only while the window is narrow: a wide one has the sidebar.
        Loader {
            id: bottomBar
            active: !shell.wide
            anchors.bottom: parent.bottom
            width: parent.width
            sourceComponent: ShellBottomBar {
                objectName: "bottomBar"
                currentIndex: shell.currentIndex // qmllint disable unqualified
                onGo: index => shell.go(index)
            }
        }
    }

    TransientMessageHost {}
}
