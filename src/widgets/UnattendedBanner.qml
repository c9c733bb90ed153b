import QtQuick
import Q7

// The bar of an unattended run: its progress against the budget, the queue,
// and the two actions (functions): add to the queue, stop.
Rectangle {
    id: banner

    property int turns: 0
    property real tokens: 0
    property int queued: 0
    property bool hotkeyRegistered: false
    property var stopRun: null
    property var addToQueue: null

    implicitHeight: 38
    radius: 10
    color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b, Theme.colors.isLight ? 0.08 : 0.10)
    border.width: 1
    border.color: Qt.rgba(Theme.colors.warning.r, Theme.colors.warning.g, Theme.colors.warning.b, 0.32)

    Row {
        x: 12
        width: parent.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        ChatIcon { anchors.verticalCenter: parent.verticalCenter; kind: "moon"; size: 13; color: Theme.colors.warning }

        Q7Label {
            objectName: "bannerStatus"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 13 - addButton.width - (hint.visible ? hint.width + 8 : 0) - stopButton.width - 32
            text: ChatPageLogic.unattendedStatus(banner.turns, banner.tokens, banner.queued)
            size: 12.5
            lineHeightFactor: 1.3
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.colors.textSecondary
        }

        Rectangle {
            id: addButton
            anchors.verticalCenter: parent.verticalCenter
            width: addLabel.implicitWidth + 14
            height: 24
            radius: 6
            color: addHover.hovered ? Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.12) : "transparent"
            Behavior on color { enabled: !Theme.reducedMotion; ColorAnimation { duration: 120 } }
            Accessible.role: Accessible.Button
            Accessible.name: "往队列里再加一件"
            Q7Label { id: addLabel; anchors.centerIn: parent; text: "＋排队"; size: 11; lineHeightFactor: 1.3; color: Theme.colors.accent }
            HoverHandler { id: addHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: if (typeof banner.addToQueue === "function") banner.addToQueue() } // qmllint disable type
        }

        Q7Label {
            id: hint
            objectName: "hotkeyHint"
            anchors.verticalCenter: parent.verticalCenter
            visible: banner.hotkeyRegistered
            text: "Ctrl+Alt+Esc 叫停"
            size: 11
            lineHeightFactor: 1.3
            color: Theme.colors.textTertiary
        }

        Rectangle {
            id: stopButton
            objectName: "bannerStop"
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            height: 24
            radius: 6
            color: Qt.rgba(Theme.colors.danger.r, Theme.colors.danger.g, Theme.colors.danger.b, stopHover.hovered ? 0.16 : 0.08)
            Behavior on color { enabled: !Theme.reducedMotion; ColorAnimation { duration: 120 } }
            Accessible.role: Accessible.Button
            Accessible.name: "停掉这次无人值守"
            Q7Label { anchors.centerIn: parent; text: "停"; size: 12; weight: 600; lineHeightFactor: 1.3; color: Theme.colors.danger }
            HoverHandler { id: stopHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: if (typeof banner.stopRun === "function") banner.stopRun() } // qmllint disable type
        }
    }
}
