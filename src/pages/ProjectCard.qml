import QtQuick
import QtQuick.Layouts
import Q7

// The project folder and the rules file found in it.
SettingsCard {
    id: card
    property var state
    readonly property bool hasFolder: card.state ? card.state.projectFolder.length > 0 : false

    Q7Label { text: "项目目录"; size: 15; weight: 600 }
    Q7Label {
        objectName: "projectFolder"
        text: card.hasFolder ? card.state.projectFolder : "没设。"
        color: card.hasFolder ? Theme.colors.textPrimary : Theme.colors.textSecondary
        size: 13
        wrapMode: Text.WrapAnywhere
        Layout.fillWidth: true
    }
    Q7Label {
        objectName: "rulesFile"
        visible: card.state ? card.state.rulesFileName.length > 0 : false
        text: "已读到 " + (card.state ? card.state.rulesFileName : "")
        size: 13
        color: Theme.colors.accent
    }
    RowLayout {
        spacing: 8
        Q7Button {
            objectName: "editProject"
            kind: "tonal"
            text: card.hasFolder ? "改一改" : "填一个目录"
            onClicked: folderDialog.ask()
        }
        Q7Button {
            objectName: "clearProject"
            visible: card.hasFolder
            kind: "text"
            text: "清掉"
            onClicked: card.state.clearProjectDir()
        }
    }

    Q7Dialog {
        id: folderDialog
        objectName: "projectDialog"
        title: "项目目录"
        rejectText: "取消"
        acceptText: "保存"
        onOpened: {
            folderField.text = card.state ? card.state.projectFolder : ""
            folderField.forceActiveFocus()
        }
        onAnswered: yes => {
            const folder = folderField.text
            folderField.clear()
            if (yes)
                card.state.saveProjectDir(folder)
        }
        Q7TextField {
            id: folderField
            objectName: "projectField"
            Layout.fillWidth: true
            placeholderText: card.state ? card.state.projectFolderHint : ""
            onAccepted: folderDialog.confirm()
        }
    }
}
