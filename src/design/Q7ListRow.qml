import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// A list row: optional icon, title and subtitle, optional trailing item;
// rounded 10, a soft fill while hovered or pressed.
Basic.ItemDelegate {
    id: row

    property string title
    property string subtitle
    property string icon
    property alias trailing: trailingHolder.data

    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    implicitHeight: Math.max(subtitle !== "" ? 64 : 48, implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    Accessible.name: subtitle !== "" ? title + "，" + subtitle : title

    contentItem: Row {
        spacing: 16
        Q7Icon {
            id: leading
            visible: row.icon !== ""
            name: row.icon
            size: 22
            color: Theme.colors.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - (leading.visible ? leading.width + 16 : 0)
                   - (trailingHolder.children.length > 0 ? trailingHolder.width + 16 : 0)
            Q7Label {
                width: parent.width
                text: row.title
                size: 15
                lineHeightFactor: 1.4
                elide: Text.ElideRight
            }
            Q7Label {
                width: parent.width
                visible: text !== ""
                text: row.subtitle
                size: 13
                lineHeightFactor: 1.4
                color: Theme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Item {
            id: trailingHolder
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    background: Rectangle {
        radius: 10
        color: row.down ? Theme.colors.accentSoft
                        : row.hovered ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g,
                                                Theme.colors.accentSoft.b, 0.55) : "transparent"
    }
}
