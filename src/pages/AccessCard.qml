import QtQuick
import QtQuick.Layouts
import Q7

// Whether the assistant may touch files and run programs; the settings
// state resets the chat's session once it is stored.
SettingsCard {
    id: card
    property var state

    RowLayout {
        Layout.fillWidth: true
        Q7Label {
            text: "允许它动你电脑上的文件、跑程序"
            size: 14
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        LiquidToggle {
            objectName: "accessToggle"
            value: card.state ? card.state.allowCodeTools : true
            onChangeRequested: on => card.state.setAllowCodeTools(on)
        }
    }
}
