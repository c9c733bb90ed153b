import QtQuick
import QtQuick.Layouts
import Q7

// Auto mode: switching it on asks first; switching it off does not.
SettingsCard {
    id: card
    property var state

    RowLayout {
        Layout.fillWidth: true
        Q7Label {
            text: "需要确认的操作，不再问我"
            size: 14
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        LiquidToggle {
            objectName: "autoApproveToggle"
            value: card.state ? card.state.autoApprove : false
            onChangeRequested: on => {
                if (on)
                    confirm.ask()
                else
                    card.state.setAutoApprove(false)
            }
        }
    }
    AutoApproveConfirm {
        id: confirm
        objectName: "autoApproveConfirm"
        onFinished: accepted => { if (accepted) card.state.setAutoApprove(true) }
    }
}
