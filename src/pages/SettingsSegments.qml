import QtQuick
import QtQuick.Layouts
import Q7

// A full-width segmented selector without check marks. It never changes by
// itself: a tap asks the owner, which shows what is stored.
Item {
    id: root

    // [{id, label, icon}]; the icon, a Q7Icon name, is optional.
    property var segments: []
    property string current
    property bool enabled: true
    signal chosen(string choice)

    readonly property int currentIndex: {
        for (let i = 0; i < segments.length; ++i)
            if (segments[i].id === current)
                return i
        return -1
    }

    Layout.fillWidth: true
    implicitHeight: 40
    opacity: enabled ? 1 : 0.5

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(Theme.colors.line.r, Theme.colors.line.g, Theme.colors.line.b, 0.35)
        border.width: 1
        border.color: Theme.colors.line
    }
    LiquidSelectionBar {
        x: 0
        y: 2
        width: parent.width
        height: parent.height - 4
        count: root.segments.length
        index: root.currentIndex
    }
    Item {
        id: slots
        x: 2
        width: parent.width - 4
        height: parent.height
        readonly property real slot: width / Math.max(1, root.segments.length)
        Repeater {
            model: root.segments
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                objectName: "segment_" + modelData.id
                // qmllint disable unqualified
                x: index * slots.slot
                width: slots.slot
                height: slots.height
                // qmllint enable unqualified
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: index === root.currentIndex // qmllint disable unqualified
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Q7Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !!segment.modelData.icon
                        name: segment.modelData.icon || ""
                        filled: segment.index === root.currentIndex // qmllint disable unqualified
                        size: 17
                        color: segment.index === root.currentIndex ? Theme.colors.textPrimary : Theme.colors.textSecondary // qmllint disable unqualified
                    }
                    Q7Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: segment.modelData.label
                        size: 13.5
                        weight: segment.index === root.currentIndex ? 600 : 500 // qmllint disable unqualified
                        color: segment.index === root.currentIndex ? Theme.colors.textPrimary : Theme.colors.textSecondary // qmllint disable unqualified
                    }
                }
                TapHandler {
                    enabled: root.enabled // qmllint disable unqualified
                    onTapped: if (segment.index !== root.currentIndex) root.chosen(segment.modelData.id) // qmllint disable unqualified
                }
            }
        }
    }
}
