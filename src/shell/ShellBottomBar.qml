import QtQuick
import Q7

// The narrow window's tab bar: four equal slots over a sliding selection.
Rectangle {
    id: bar

    property int currentIndex: 0
    property real bottomInset: 0
    readonly property var items: [
        {icon: "chat", label: "聊天"}, {icon: "psychology", label: "记忆"},
        {icon: "extension", label: "技能"}, {icon: "settings", label: "设置"}
    ]
    signal go(int index)

    implicitHeight: 58 + bottomInset
    color: Theme.colors.raisedSurface

    Rectangle {
        objectName: "topBorder"
        width: parent.width
        height: 1
        color: Theme.colors.line
    }

    Item {
        id: slots
        width: parent.width
        height: 58

        LiquidSelectionBar {
            objectName: "selection"
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            count: 4
            index: bar.currentIndex
        }
        Row {
            anchors.fill: parent
            Repeater {
                model: bar.items
                delegate: ShellNavButton {
                    required property var modelData
                    required property int index
                    objectName: "nav" + index
                    width: slots.width / 4 // qmllint disable unqualified
                    height: slots.height // qmllint disable unqualified
                    icon: modelData.icon
                    label: modelData.label
                    selected: bar.currentIndex === index // qmllint disable unqualified
                    onTapped: bar.go(index) // qmllint disable unqualified
                }
            }
        }
    }
}
