import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// "进化": what the assistant gained on this machine, by day, read-only.
// Everything it decides lives in EvolutionPageState.
Item {
    id: page

    property ChatProvider chat: null
    property bool canGoBack: true

    signal back()

    EvolutionPageState {
        id: pageState
        chat: page.chat
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "进化"
        showBack: page.canGoBack
        onBackClicked: page.back()
        PageIconButton { iconName: "refresh"; tip: "重新读一遍"; enabled: !pageState.loading; onClicked: pageState.refresh() }
    }

    Q7Spinner {
        anchors.centerIn: parent
        width: 28
        height: 28
        running: pageState.loading
        visible: running
    }
    Q7Label {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        visible: !pageState.loading && pageState.failure.length > 0
        horizontalAlignment: Text.AlignHCenter
        text: pageState.failure
        color: Theme.colors.danger
        wrapMode: Text.Wrap
    }

    ListView {
        id: list
        objectName: "evolutionDays"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        visible: !pageState.loading && pageState.failure.length === 0
        topMargin: 16
        bottomMargin: 24
        spacing: 18
        clip: true
        model: visible ? pageState.days : []
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        header: Column {
            width: list.width // qmllint disable unqualified
            spacing: 14
            bottomPadding: 18
            Q7Label { text: "它最近变成的样子"; size: 19; weight: 600 }
            Q7Label {
                width: parent.width
                text: "学到的技能、记住的事、干过的活，按天排。全部来自这台机器上的文件，这一页只读，不会改动任何东西。"
                color: Theme.colors.textSecondary
                wrapMode: Text.Wrap
            }
            Row {
                width: parent.width
                spacing: 10
                Repeater {
                    model: pageState.stats // qmllint disable unqualified
                    GlassPanel {
                        id: stat
                        required property var modelData
                        width: (list.width - 20) / 3 // qmllint disable unqualified
                        height: tileColumn.implicitHeight + 24
                        radius: 16
                        Column {
                            id: tileColumn
                            x: 12; y: 12
                            width: parent.width - 24
                            Q7Label { text: stat.modelData.value; size: 22; weight: 600 }
                            Q7Label { text: stat.modelData.caption; size: 13; color: Theme.colors.textSecondary }
                            Q7Label { width: parent.width; text: stat.modelData.line; size: 12; color: Theme.colors.textTertiary; elide: Text.ElideRight }
                        }
                    }
                }
            }
            Row {
                spacing: 8
                Repeater {
                    model: [{ id: "", label: "全部" }, { id: "skill", label: "技能" }, { id: "memory", label: "记忆" }, { id: "habit", label: "干活" }]
                    PageChip {
                        required property var modelData
                        label: modelData.label
                        selected: pageState.filter === modelData.id // qmllint disable unqualified
                        onClicked: pageState.filter = modelData.id // qmllint disable unqualified
                    }
                }
            }
            Repeater {
                model: pageState.loadErrors // qmllint disable unqualified
                Q7Label {
                    required property string modelData
                    width: parent.width
                    text: modelData
                    size: 13
                    color: Theme.colors.warning
                    wrapMode: Text.Wrap
                }
            }
            Column {
                objectName: "emptyState"
                width: parent.width
                visible: list.count === 0 // qmllint disable unqualified
                topPadding: 24
                spacing: 8
                Q7Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "eco"; size: 32; color: Theme.colors.textTertiary }
                Q7Label { anchors.horizontalCenter: parent.horizontalCenter; text: "还没什么可看的。"; weight: 600 }
                Q7Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "用几天，它会自己攒出东西来——装过的技能、记住的事、干过的活，都会按天出现在这里。"
                    size: 13
                    color: Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }
            }
        }

        delegate: Column {
            id: day
            required property var modelData
            width: list.width // qmllint disable unqualified
            spacing: 10
            Item {
                width: parent.width
                height: dayLabel.implicitHeight
                Q7Label { id: dayLabel; objectName: "dayLabel"; text: day.modelData.label; size: 13; weight: 600; color: Theme.colors.textTertiary }
                // The hairline runs from just after the label to the end of the row.
                Rectangle {
                    objectName: "dayLine"
                    anchors.left: dayLabel.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 1
                    color: Theme.colors.line
                }
            }
            Repeater {
                model: day.modelData.items
                RowLayout {
                    id: item
                    required property var modelData
                    width: day.width // qmllint disable unqualified
                    spacing: 10
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        width: 26; height: 26; radius: 8
                        color: Theme.colors.accentSoft
                        Q7Icon {
                            anchors.centerIn: parent
                            name: item.modelData.kind === "skill" ? "school" : item.modelData.kind === "memory" ? "bookmark" : "bolt"
                            size: 15
                            color: item.modelData.kind === "habit" ? Theme.colors.textFaint : Theme.colors.accent
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            width: parent.width
                            Q7Label { Layout.fillWidth: true; text: item.modelData.title; size: 13.5; weight: 600; wrapMode: Text.Wrap }
                            Q7Label { text: item.modelData.clock; mono: true; size: 12; color: Theme.colors.textTertiary }
                        }
                        Q7Label {
                            width: parent.width
                            visible: item.modelData.detail.length > 0
                            text: item.modelData.detail
                            size: 13
                            color: Theme.colors.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        footer: Q7Label {
            width: list.width // qmllint disable unqualified
            topPadding: 24
            text: "想让它多学点什么，直接跟它说；想删掉一条记忆或一个技能，去记忆页和技能页。这里只负责让你看见。"
            size: 13
            color: Theme.colors.textTertiary
            wrapMode: Text.Wrap
        }
    }
}
