import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A drop-down field of the theme: the chosen entry's label in a field as
// high as a Q7TextField, and the choice in a glass menu as wide as the
// field, the current entry checked. `entries`: [{id, label}]; `chosen(id)`
// only for an entry other than the current one.
Basic.AbstractButton {
    id: select

    property var entries: []
    property string currentId
    readonly property int count: entries.length
    readonly property var current: entries.find(entry => entry.id === currentId)
    readonly property string displayText: current ? current.label : ""
    signal chosen(string id)

    implicitWidth: 240
    implicitHeight: 46
    hoverEnabled: true
    leftPadding: 16
    rightPadding: 44
    Accessible.role: Accessible.ComboBox
    Accessible.name: displayText

    onClicked: menu.openBeside(select)

    contentItem: Q7Label {
        text: select.displayText
        size: 15
        lineHeightFactor: 1.3
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 14
        color: select.hovered ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g, Theme.colors.accentSoft.b, 0.6)
                              : Theme.colors.raisedSurface
        border.width: menu.opened ? 1.5 : 1
        border.color: menu.opened ? Theme.brand : Theme.colors.lineStrong
        Q7Icon {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "unfold"
            size: 20
            color: Theme.colors.textSecondary
        }
    }

    GlassMenu {
        id: menu
        objectName: "selectMenu"
        menuWidth: select.width
        checkable: true
        entries: select.entries.map(entry => ({id: entry.id, label: entry.label, checked: entry.id === select.currentId}))
        onFinished: id => { if (id !== "" && id !== select.currentId) select.chosen(id) }
    }
}
