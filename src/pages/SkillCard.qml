import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// How many skills are in force, where they live, the store, the list and a
// reload.
SettingsCard {
    id: card
    property var home

    SkillCardState {
        id: state
        skills: card.home && card.home.skills ? card.home.skills : null
        onMessage: (text, durationMs) => card.home.message(text, durationMs)
    }

    Q7Label { objectName: "skillCount"; text: state.countLine; size: 14 }
    Basic.TextArea {
        objectName: "skillsDir"
        text: card.home && card.home.skills ? card.home.skills.skillsDir : ""
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: Theme.colors.textTertiary
        font: Theme.font(12 * Theme.textScale, 400, true)
        padding: 0
        background: null
        Layout.fillWidth: true
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        Q7Button {
            objectName: "openStore"
            kind: "tonal"
            iconName: "store"
            text: "技能商店"
            onClicked: card.home.openNamed("SkillStorePage", {onChanged: () => card.home.skills.reload(false)})
        }
        Q7Button {
            objectName: "openSkills"
            kind: "text"
            iconName: "list"
            text: "看看都是什么"
            onClicked: card.home.openNamed("SkillsPage", {root: false})
        }
        Q7Button {
            objectName: "reloadSkills"
            kind: "tonal"
            enabled: !state.busy
            text: state.busy ? "正在读…" : "重新读取技能"
            onClicked: state.reload()
        }
    }
}
