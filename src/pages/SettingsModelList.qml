import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Q7

// The model card's own list of fetched ids, used when the shell gives it no
// model picker: a filter, the ids, a tap picks one; finished("") when
// cancelled or dismissed.
Basic.Popup {
    id: dialog

    property var models: []
    property string current
    property string picked
    signal finished(string model)

    readonly property var shown: {
        const filter = filterField.text.trim().toLowerCase()
        return filter.length === 0 ? models : models.filter(id => id.toLowerCase().indexOf(filter) >= 0)
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(460, (parent ? parent.width : 460) - 32)
    padding: 18
    closePolicy: Basic.Popup.CloseOnEscape | Basic.Popup.CloseOnPressOutside
    onOpened: filterField.forceActiveFocus()
    onClosed: finished(picked)

    background: Rectangle {
        radius: 20
        color: Theme.colors.panelSurface
        border.width: 1
        border.color: Theme.colors.line
    }

    contentItem: ColumnLayout {
        spacing: 10
        Q7Label {
            text: "选一个模型（共 " + dialog.models.length + " 个）"
            size: 17
            weight: 600
        }
        Q7TextField {
            id: filterField
            Layout.fillWidth: true
            placeholderText: "筛一下，比如输入 kimi"
            font: Theme.weightBias, Theme.font(13)
            topPadding: 8
            bottomPadding: 8
        }
        Q7Label {
            visible: dialog.shown.length === 0
            text: "没有匹配的。"
            size: 13
            color: Theme.colors.textSecondary
            Layout.alignment: Qt.AlignHCenter
        }
        ListView {
            visible: dialog.shown.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 300)
            clip: true
            model: dialog.shown
            delegate: Item {
                required property string modelData
                width: ListView.view.width
                height: 34
                Q7Label {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    text: parent.modelData
                    mono: true
                    size: 12.5
                    weight: parent.modelData === dialog.current ? 600 : 400
                    color: parent.modelData === dialog.current ? Theme.colors.accent : Theme.colors.textPrimary
                }
                Q7Label {
                    visible: parent.modelData === dialog.current
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✓"
                    color: Theme.colors.accent
                }
                TapHandler {
                    onTapped: {
                        dialog.picked = parent.modelData
                        dialog.close()
                    }
                }
            }
        }
        Q7Label {
            text: "这份清单是平台自己给的，我们没验证过——挑完照样能在输入框里改，想填清单里没有的名字也不拦着。"
            size: 12
            lineHeightFactor: 1.6
            color: Theme.colors.textTertiary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SettingsButton {
            kind: "text"
            text: "取消"
            Layout.alignment: Qt.AlignRight
            onClicked: dialog.close()
        }
    }
}
