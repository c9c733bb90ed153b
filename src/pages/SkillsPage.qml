import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The skills in force: search, origins, the project block, one skill's
// text, paths to copy, reload, and the way to the store. Everything it
// decides lives in SkillsPageState.
Item {
    id: page

    property SkillsProvider skills: null
    // Whose runtime holds the skill store.
    property ChatProvider chat: null
    // The shell's tab (no back arrow in the list) or pushed from settings.
    property bool root: true
    // Whether the user can see the page: its tab is current, or it was
    // pushed. The project question waits for this.
    property bool shown: true

    signal back()

    // The store over the window, as a page of its own; it reloads the
    // skills itself after an install or an uninstall.
    function openStore() {
        return Q7Route.push(storePage, {chat: page.chat, skills: page.skills})
    }
    Component {
        id: storePage
        SkillStorePage {}
    }

    readonly property var selected: skills ? skills.selected : null

    SkillsPageState {
        id: pageState
        skills: page.skills
        visible: page.shown && page.visible
        onCopied: if (page.visible) TransientMessages.show("路径已复制", 2000)
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.selected ? page.selected.name : "技能"
        showBack: page.selected !== null || !page.root
        onBackClicked: page.selected ? page.skills.closeDetail() : page.back()
        PageIconButton {
            visible: !page.selected
            objectName: "storeButton"
            iconName: "store"
            tip: "技能商店"
            onClicked: page.openStore()
        }
        PageIconButton {
            visible: !page.selected
            enabled: page.skills !== null && !page.skills.loading
            iconName: "refresh"
            tip: "重新读取"
            onClicked: page.skills.reload()
        }
    }

    Q7Spinner {
        anchors.centerIn: parent
        width: 28
        height: 28
        running: page.skills !== null && page.skills.loading && !page.selected
        visible: running
    }

    // The list view.
    ListView {
        id: list
        objectName: "skillList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        visible: page.skills !== null && !page.selected && !page.skills.loading
        topMargin: 12
        bottomMargin: 24
        spacing: 8
        clip: true
        model: visible ? pageState.entries : []
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        header: Column {
            width: list.width // qmllint disable unqualified
            spacing: 10
            bottomPadding: 10

            Q7TextField {
                id: search
                width: parent.width
                leftPadding: 40
                rightPadding: 40
                placeholderText: "搜技能名或说明"
                text: pageState.query // qmllint disable unqualified
                onTextEdited: pageState.query = text // qmllint disable unqualified
                Q7Icon { anchors.left: parent.left; anchors.leftMargin: 14; anchors.verticalCenter: parent.verticalCenter; name: "search"; color: Theme.colors.textTertiary }
                PageIconButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    visible: search.text.length > 0
                    iconName: "close"
                    iconSize: 16
                    onClicked: { search.clear(); pageState.query = "" } // qmllint disable unqualified
                }
            }
            PagePathCard {
                width: parent.width
                label: "技能放在这里"
                path: page.skills ? page.skills.skillsDir : "" // qmllint disable unqualified
                onCopyRequested: pageState.copyPath(path) // qmllint disable unqualified
            }

            // The project block.
            Column {
                width: parent.width
                visible: page.skills !== null && page.skills.projectDir.length > 0 // qmllint disable unqualified
                spacing: 6
                Rectangle {
                    width: parent.width
                    height: projectRow.implicitHeight + 20
                    radius: 12
                    color: Theme.colors.cardSurface
                    RowLayout {
                        id: projectRow
                        anchors.fill: parent
                        anchors.margins: 10
                        Q7Icon { name: "folder_open"; size: 18; color: Theme.colors.accent }
                        Column {
                            Layout.fillWidth: true
                            Q7Label { text: "当前项目的技能来自"; size: 13; color: Theme.colors.textSecondary }
                            Q7Label { width: parent.width; text: page.skills ? page.skills.projectDir : ""; mono: true; size: 12; wrapMode: Text.WrapAnywhere } // qmllint disable unqualified
                        }
                        PageIconButton { iconName: "copy"; tip: "复制路径"; onClicked: pageState.copyPath(page.skills.projectDir) } // qmllint disable unqualified
                    }
                    TapHandler { onTapped: pageState.copyPath(page.skills.projectDir) } // qmllint disable unqualified
                }
                Q7Label {
                    width: parent.width
                    text: "改了项目里的技能，新开对话或点重新加载之后生效"
                    size: 12
                    color: Theme.colors.textTertiary
                    wrapMode: Text.Wrap
                }
                Q7Label {
                    objectName: "projectQuestion"
                    width: parent.width
                    visible: text.length > 0
                    text: pageState.projectQuestion // qmllint disable unqualified
                    color: Theme.colors.accent
                    weight: 600
                    wrapMode: Text.Wrap
                }
                Column {
                    width: parent.width
                    visible: pageState.failureTitle.length > 0 // qmllint disable unqualified
                    Q7Label { width: parent.width; text: pageState.failureTitle; color: Theme.colors.danger; weight: 600; wrapMode: Text.Wrap } // qmllint disable unqualified
                    Repeater {
                        model: pageState.failures // qmllint disable unqualified
                        Q7Label {
                            required property var modelData
                            width: parent.width
                            text: modelData.shortPath + "：" + modelData.message
                            size: 13
                            color: Theme.colors.danger
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            Q7Label {
                width: parent.width
                visible: text.length > 0
                text: page.skills ? page.skills.error : "" // qmllint disable unqualified
                color: Theme.colors.danger
                wrapMode: Text.Wrap
            }
            Q7Label {
                width: parent.width
                visible: list.count === 0 // qmllint disable unqualified
                horizontalAlignment: Text.AlignHCenter
                topPadding: 24
                text: "一个技能都没有。"
                color: Theme.colors.textTertiary
            }
        }

        delegate: Q7Card {
            id: card
            required property var modelData
            width: list.width // qmllint disable unqualified
            height: cardRow.implicitHeight + 24
            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Q7Label { width: parent.width; text: card.modelData.name; mono: true; weight: 600; elide: Text.ElideRight }
                    Q7Label { width: parent.width; text: card.modelData.description; size: 13; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
                    Q7Label {
                        visible: card.modelData.shadows
                        text: "来自项目，覆盖了同名的全局技能"
                        size: 12
                        color: Theme.colors.accent
                    }
                }
                Rectangle {
                    readonly property string origin: card.modelData.origin
                    readonly property color tone: origin === "builtin" ? Theme.colors.textTertiary
                                                : origin === "store" ? Theme.colors.textSecondary : Theme.colors.accent
                    implicitWidth: badgeText.implicitWidth + 14
                    implicitHeight: 22
                    radius: 11
                    color: origin === "project" ? Theme.colors.accentSoft : "transparent"
                    border.width: origin === "project" ? 0 : 1
                    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.4)
                    Q7Label { id: badgeText; anchors.centerIn: parent; text: card.modelData.badge; size: 12; color: parent.tone; lineHeightFactor: 1 }
                }
                Q7Icon { name: "chevron"; color: Theme.colors.textTertiary }
            }
            TapHandler { onTapped: page.skills.show(card.modelData.name) } // qmllint disable unqualified
        }
    }

    // The detail view.
    Basic.ScrollView {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.selected !== null
        contentWidth: availableWidth
        Column {
            width: Math.min(parent.width - 32, 760)
            x: (parent.width - width) / 2
            topPadding: 12
            bottomPadding: 24
            spacing: 12
            Q7Label { width: parent.width; text: page.selected ? page.selected.description : ""; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
            Rectangle {
                width: parent.width
                height: body.implicitHeight + 24
                radius: 12
                border.width: 1
                border.color: Theme.colors.line
                color: Theme.colors.isLight ? Qt.darker(Theme.colors.background, 1.036) : "transparent"
                TextEdit {
                    id: body
                    x: 12; y: 12
                    width: parent.width - 24
                    text: page.selected ? page.selected.body : ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.colors.textPrimary
                    selectionColor: Theme.colors.accentSoft
                    font: Theme.font(13 * Theme.textScale, 400, true)
                }
            }
            PagePathCard {
                width: parent.width
                label: "这个技能的文件"
                path: page.selected ? page.skills.pathOf(page.selected.name) : ""
                onCopyRequested: pageState.copyPath(path)
            }
        }
    }

}
