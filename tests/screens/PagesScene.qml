import QtQuick
import Q7

// One management page over the backdrop, made once the check has handed
// the state objects in.
Item {
    id: scene

    property string page
    property var settings: null
    property var chat: null
    property var memory: null
    property var skills: null
    readonly property Item current: loader.item

    AmbientBackdrop { anchors.fill: parent }

    Component { id: hooks; HooksPage { settings: scene.settings } }
    Component { id: connectors; ConnectorsPage { settings: scene.settings; chat: scene.chat } }
    Component { id: memories; MemoryPage { memory: scene.memory } }
    Component { id: skillList; SkillsPage { skills: scene.skills; root: false } }
    Component { id: store; SkillStorePage { chat: scene.chat; skills: scene.skills } }
    Component { id: evolution; EvolutionPage { chat: scene.chat } }

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: scene.page === "hooks" ? hooks
                       : scene.page === "connectors" ? connectors
                       : scene.page === "memory" ? memories
                       : scene.page === "skills" ? skillList
                       : scene.page === "store" ? store
                       : scene.page === "evolution" ? evolution : null
    }
}
