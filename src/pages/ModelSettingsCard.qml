import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// Which service the assistant talks to, the model name, the model list and
// the API key. The key goes from the dialog's masked field straight to the
// settings state and is forgotten with the dialog.
SettingsCard {
    id: card

    property var home
    readonly property var settings: home && home.settings ? home.settings : null

    ModelCardState {
        id: state
        settings: card.settings
        onMessage: (text, durationMs) => card.home.message(text, durationMs)
        onPickModel: (models, current) => card.openPicker(models, current)
    }

    // The card may be gone by the time the picker answers (the page was
    // left under it); a gone card stores nothing.
    property bool alive: true
    Component.onDestruction: alive = false

    function openPicker(models, current) {
        ShellDialogs.pickModel(card, models, current).then(model => {
            if (model && card.alive)
                state.applyPickedModel(model)
        })
    }

    Q7Select {
        id: providers
        objectName: "providerSelector"
        Layout.fillWidth: true
        entries: card.settings ? card.settings.providers.map(p => ({id: p.id, label: p.displayName})) : []
        currentId: card.settings ? card.settings.providerId : ""
        onChosen: id => state.changeProvider(id)
    }
    SettingsLabeledField {
        objectName: "baseUrlField"
        label: "接口地址"
        hint: "https://…/v1"
        text: state.baseUrlText
        editable: state.baseUrlEditable
        onEdited: text => state.editBaseUrl(text)
    }
    SettingsLabeledField {
        objectName: "modelField"
        label: "模型名"
        hint: "填平台给你的模型名"
        text: state.modelText
        onEdited: text => state.editModel(text)
    }
    Q7Button {
        objectName: "restoreDefault"
        visible: state.restoreDefaultVisible
        kind: "text"
        text: state.restoreDefaultLabel
        Layout.alignment: Qt.AlignRight
        onClicked: state.restoreDefaultModel()
    }
    RowLayout {
        spacing: 10
        Q7Button {
            objectName: "fetchModels"
            kind: "outlined"
            enabled: card.settings && !card.settings.modelsBusy
            iconName: "list"
            text: card.settings && card.settings.modelsBusy ? "正在拉…" : "拉取模型列表"
            onClicked: state.fetchModelList()
        }
        Q7Spinner {
            visible: card.settings ? card.settings.modelsBusy : false
            running: visible
        }
        Q7Label {
            objectName: "fetchedCount"
            visible: text.length > 0
            text: state.fetchedCount
            size: 13
            color: Theme.colors.textSecondary
        }
    }
    Q7Label {
        objectName: "modelsError"
        visible: text.length > 0
        text: card.settings ? card.settings.modelsError : ""
        color: Theme.colors.danger
        size: 13
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Q7Divider { Layout.fillWidth: true }
    RowLayout {
        spacing: 8
        Q7Icon {
            objectName: "keyIcon"
            name: card.settings && card.settings.hasKey ? "check_circle" : "key"
            color: card.settings && card.settings.hasKey ? Theme.colors.accent : Theme.colors.textTertiary
            size: 18
        }
        Q7Label {
            objectName: "keyStatus"
            text: state.keyStatus
            size: 14
        }
    }
    Basic.TextArea {
        objectName: "keyPage"
        visible: card.settings ? card.settings.keyUrl.length > 0 : false
        text: "在这申请：" + (card.settings ? card.settings.keyUrl : "")
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.colors.accent
        font: Theme.font(12.5 * Theme.textScale)
        padding: 0
        background: null
        Layout.fillWidth: true
    }
    Q7Label {
        objectName: "keyError"
        visible: text.length > 0
        text: card.settings ? card.settings.keyError : ""
        color: Theme.colors.danger
        size: 13
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Q7Button {
            objectName: "editKey"
            kind: "filled"
            text: card.settings && card.settings.hasKey ? "换一个" : "填一个"
            onClicked: keyDialog.ask()
        }
        Q7Button {
            objectName: "clearKey"
            visible: card.settings ? card.settings.hasKey : false
            kind: "text"
            danger: true
            text: "清除"
            onClicked: clearDialog.ask()
        }
    }

    Q7Dialog {
        id: keyDialog
        objectName: "keyDialog"
        title: state.keyDialogTitle
        rejectText: "取消"
        acceptText: "保存"
        onOpened: {
            keyField.text = ""
            keyField.forceActiveFocus()
        }
        onAnswered: yes => {
            const key = keyField.text
            keyField.clear()
            if (yes)
                state.saveKey(key)
        }
        Q7TextField {
            id: keyField
            objectName: "keyField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            placeholderText: "粘贴 Key"
            onAccepted: keyDialog.confirm()
        }
        Q7Label {
            visible: card.settings ? card.settings.keyUrl.length > 0 : false
            text: "去 " + (card.settings ? card.settings.keyUrl : "") + " 申请。"
            size: 12.5
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Q7Label {
            objectName: "keyStorageNotice"
            visible: text.length > 0
            text: card.settings ? card.settings.keyStorageNotice : ""
            size: 12.5
            color: Theme.colors.danger
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    Q7Dialog {
        id: clearDialog
        objectName: "clearKeyDialog"
        title: "清除 API Key？"
        rejectText: "算了"
        acceptText: "清除"
        acceptDanger: true
        onAnswered: yes => { if (yes) state.clearKey() }
        Q7Label {
            text: "清掉之后就聊不了了，得重新填一个。"
            size: 14
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
