import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// Picks one model id out of the provider's listing; answers the id, or
// null when cancelled or dismissed. Storing the choice is the caller's.
Q7Dialog {
    id: dialog

    property var models: []
    property string current
    property var answer: null
    readonly property var shown: ShellKit.filterModelIds(models, filter.text)
    signal done(var result)

    function finish(value) {
        answer = value
        close()
    }

    title: ShellKit.modelPickerTitle(models.length)
    preferredWidth: 460 + 48
    onOpened: filter.forceActiveFocus()
    onClosed: done(answer)

    Column {
        Layout.fillWidth: true
        spacing: 8

        Q7TextField {
            id: filter
            objectName: "filterField"
            width: parent.width
            placeholderText: "筛一下，比如输入 kimi"
            dense: true
            leftPadding: 38
            Q7Icon {
                name: "search"
                size: 18
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.colors.textTertiary
            }
        }

        Item {
            width: parent.width
            // Follows the rows (36 each) up to the dialog's 380 px.
            height: Math.min(380 - filter.height - note.height - 16,
                             dialog.shown.length > 0 ? dialog.shown.length * 36 : 48)

            Q7Label {
                objectName: "noMatch"
                anchors.centerIn: parent
                visible: dialog.shown.length === 0
                text: "没有匹配的。"
                size: 13
                color: Theme.colors.textSecondary
            }

            ListView {
                id: list
                objectName: "modelList"
                anchors.fill: parent
                visible: dialog.shown.length > 0
                clip: true
                model: dialog.shown
                boundsBehavior: Flickable.StopAtBounds
                Basic.ScrollBar.vertical: Q7ScrollBar {}
                delegate: Basic.ItemDelegate {
                    id: row
                    required property string modelData
                    readonly property bool isCurrent: modelData === dialog.current // qmllint disable unqualified
                    objectName: "model:" + modelData
                    width: ListView.view.width
                    height: 36
                    leftPadding: 12
                    rightPadding: 12
                    hoverEnabled: true
                    Accessible.name: modelData
                    Accessible.checked: isCurrent
                    onClicked: dialog.finish(modelData) // qmllint disable unqualified
                    contentItem: Item {
                        Q7Label {
                            anchors.left: parent.left
                            anchors.right: check.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData
                            mono: true
                            size: 12.5
                            lineHeightFactor: 1.4
                            weight: row.isCurrent ? 600 : 400
                            color: row.isCurrent ? Theme.colors.accent : Theme.colors.textPrimary
                            elide: Text.ElideRight
                        }
                        Q7Icon {
                            id: check
                            objectName: "check"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.isCurrent
                            name: "check"
                            size: 16
                            color: Theme.colors.accent
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: row.hovered || row.down ? Qt.rgba(Theme.colors.accentSoft.r, Theme.colors.accentSoft.g,
                                                                 Theme.colors.accentSoft.b, 0.55) : "transparent"
                    }
                }
            }
        }

        Q7Label {
            id: note
            width: parent.width
            text: "这份清单是平台自己给的，我们没验证过——挑完照样能在输入框里改，想填清单里没有的名字也不拦着。"
            size: 12
            lineHeightFactor: 1.6
            color: Theme.colors.textTertiary
            wrapMode: Text.Wrap
        }
    }

    actions: [
        Q7Button { kind: "text"; text: "取消"; onClicked: dialog.finish(null) }
    ]
}
