import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The settings tab: the home with its four live group summaries, and the
// section pages pushed over it. The shell hands it the state objects; it may
// also hand it its own transient-message host (showMessage) and a router
// for the pages other screens own (pageFor).
Item {
    id: root

    property var settings
    property var skills
    property var chat: null
    // function(text, durationMs); TransientMessages without.
    property var showMessage: null
    // function(name, properties) → true when the shell opened the page.
    property var pageFor: null

    readonly property int depth: stack.depth
    readonly property Item currentPage: stack.currentItem
    readonly property bool busy: stack.busy

    function message(text, durationMs) {
        if (showMessage) {
            showMessage(text, durationMs) // qmllint disable type
            return
        }
        TransientMessages.show(text, durationMs)
    }
    // Over the whole window through the shell's route when there is one.
    function open(component, properties) {
        const given = Object.assign({home: root}, properties || {})
        if (Q7Route.stack)
            return Q7Route.push(component, given)
        return stack.push(component, given)
    }
    // The pages of the hooks, connectors, skills, skill store and evolution
    // screens, by name.
    function openNamed(name, properties) {
        if (pageFor && pageFor(name, properties || {})) // qmllint disable type
            return
        open(placeholderPage, {title: name})
    }
    function back() {
        if (stack.depth > 1)
            stack.pop()
        else
            Q7Route.pop()
    }

    SettingsSummaries {
        id: summaries
        settings: root.settings
        skills: root.skills
        chat: root.chat
    }

    Basic.StackView {
        id: stack
        anchors.fill: parent
        initialItem: homePage
        // Under reduced motion pages change at once.
        pushEnter: Theme.reducedMotion ? null : slideIn
        pushExit: Theme.reducedMotion ? null : fadeOut
        popEnter: Theme.reducedMotion ? null : fadeIn
        popExit: Theme.reducedMotion ? null : slideOut
    }
    Transition {
        id: slideIn
        NumberAnimation { property: "x"; from: 60; to: 0; duration: 320; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220 }
    }
    Transition {
        id: slideOut
        NumberAnimation { property: "x"; from: 0; to: 60; duration: 260; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.curve }
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
    }
    Transition {
        id: fadeOut
        NumberAnimation { property: "opacity"; from: 1; to: 0.4; duration: 220 }
    }
    Transition {
        id: fadeIn
        NumberAnimation { property: "opacity"; from: 0.4; to: 1; duration: 220 }
    }

    Component {
        id: homePage
        Item {
            objectName: "settingsHome"
            Basic.ScrollView {
                id: scroll
                anchors.fill: parent
                anchors.topMargin: bar.height
                contentWidth: availableWidth
                Basic.ScrollBar.vertical: Q7ScrollBar {}

                ColumnLayout {
                    width: Math.min(680, scroll.availableWidth - 32)
                    x: (scroll.availableWidth - width) / 2
                    spacing: 4
                    Item { Layout.preferredHeight: 12 }
                    Q7Label {
                        objectName: "writeError"
                        visible: text.length > 0
                        text: root.settings ? root.settings.writeError : "" // qmllint disable unqualified
                        color: Theme.colors.danger
                        size: 13
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                    }
                    Q7Label {
                        objectName: "preferencesNotice"
                        visible: text.length > 0
                        text: root.settings ? root.settings.preferencesNotice : "" // qmllint disable unqualified
                        color: Theme.colors.warning
                        size: 13
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                    }
                    Q7Label {
                        objectName: "keyNotice"
                        visible: text.length > 0
                        text: root.settings ? root.settings.keyStorageNotice : "" // qmllint disable unqualified
                        color: Theme.colors.warning
                        size: 13
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                    }
                    SettingsGroupRow {
                        objectName: "groupModel"
                        title: "模型与工作强度"
                        summary: summaries.model // qmllint disable unqualified
                        onOpened: root.open(modelPage) // qmllint disable unqualified
                    }
                    SettingsGroupRow {
                        objectName: "groupBehavior"
                        title: "行为"
                        summary: summaries.behaviour // qmllint disable unqualified
                        onOpened: root.open(behaviorPage) // qmllint disable unqualified
                    }
                    SettingsGroupRow {
                        objectName: "groupAbility"
                        title: "能力"
                        summary: summaries.ability // qmllint disable unqualified
                        onOpened: root.open(abilityPage) // qmllint disable unqualified
                    }
                    SettingsGroupRow {
                        objectName: "groupAbout"
                        title: "外观与关于"
                        summary: summaries.appearance // qmllint disable unqualified
                        onOpened: root.open(aboutPage) // qmllint disable unqualified
                    }
                    Item { Layout.preferredHeight: 24 }
                }
            }
            PageBar {
                id: bar
                width: parent.width
                title: "设置"
                showBack: false
            }
        }
    }

    // qmllint disable unqualified
    Component { id: modelPage; SettingsModelPage { onBack: root.back() } }
    Component { id: behaviorPage; SettingsBehaviorPage { onBack: root.back() } }
    Component { id: abilityPage; SettingsAbilityPage { onBack: root.back() } }
    Component { id: aboutPage; SettingsAboutPage { onBack: root.back() } }
    Component { id: placeholderPage; SettingsPlaceholderPage { onBack: root.back() } }
    // qmllint enable unqualified
}
