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
                required property var modelData
                required property int index
                objectName: "segment_" + modelData.id
                x: index * slots.slot
                width: slots.slot
                height: slots.height
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: index === root.currentIndex
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Q7Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !!modelData.icon
                        name: modelData.icon || ""
                        filled: index === root.currentIndex
                        size: 17
                        color: index === root.currentIndex ? Theme.colors.textPrimary : Theme.colors.textSecondary
                    }
                    Q7Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        size: 13.5
                        weight: index === root.currentIndex ? 600 : 500
                        color: index === root.currentIndex ? Theme.colors.textPrimary : Theme.colors.textSecondary
                    }
                }
                TapHandler {
                    enabled: root.enabled
                    onTapped: if (index !== root.currentIndex) root.chosen(modelData.id)
                }
            }
        }
    }
}
