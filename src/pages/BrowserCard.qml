import QtQuick
import QtQuick.Layouts
import Q7
import Q7.State

// How the assistant's browser keeps its profile, its status, the login
// window and the sites it may operate on without asking. While a browser
// action runs every control of the card is disabled.
SettingsCard {
    id: card

    property var home
    BrowserCardState {
        id: browser
        settings: card.home && card.home.settings ? card.home.settings : null
        chat: card.home && card.home.chat ? card.home.chat : null
        onMessage: (text, durationMs) => card.home.message(text, durationMs)
        onNoticeRequested: notice.ask()
        onSiteFieldCleared: site.clear()
    }

    Q7Label { text: "浏览器的登录状态"; size: 15; weight: 600 }
    Q7Label {
        objectName: "modeLine"
        text: browser.modeLine
        size: 13
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    SettingsSegments {
        objectName: "profileModes"
        enabled: !browser.busy
        segments: [{id: "anonymous", label: "临时"}, {id: "persistent", label: "持久"}]
        current: browser.mode === BrowserProfile.Persistent ? "persistent" : "anonymous"
        onChosen: choice => browser.setMode(choice === "persistent" ? BrowserProfile.Persistent : BrowserProfile.Anonymous)
    }
    ColumnLayout {
        visible: browser.hasStatus
        spacing: 2
        Layout.fillWidth: true
        Q7Label {
            objectName: "stateLine"
            text: browser.stateLine
            size: 13
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Q7Label {
            objectName: "cookiesLine"
            text: browser.cookiesLine
            size: 13
            color: Theme.colors.textSecondary
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Q7Label {
            objectName: "profilePath"
            visible: text.length > 0
            text: browser.profilePath
            size: 11.5
            mono: true
            color: Theme.colors.textTertiary
            wrapMode: Text.WrapAnywhere
            Layout.fillWidth: true
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        Q7Button {
            objectName: browser.loginWindowOpen ? "finishLogin" : "openLogin"
            kind: "tonal"
            enabled: !browser.busy
            text: browser.loginWindowOpen ? "登录完成" : "打开登录窗口"
            onClicked: browser.loginWindowOpen ? browser.finishLogin() : browser.openLogin()
        }
        Q7Button {
            objectName: "logout"
            kind: "text"
            danger: true
            enabled: !browser.busy
            text: "清除登录状态"
            onClicked: logoutDialog.ask()
        }
        Q7Button {
            objectName: "refreshStatus"
            kind: "text"
            enabled: !browser.busy
            text: "刷新状态"
            onClicked: browser.refresh()
        }
    }
    Q7Label {
        text: "登录窗口里的事由你自己做（扫码、输密码、过验证码），agent 不会操作那个窗口。点「登录完成」之后，它会正常关掉窗口，用同一份登录状态在后台继续。"
        size: 12.5
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Q7Label { text: "允许自动操作的站点"; size: 14; weight: 600; Layout.topMargin: 6 }
    Q7Label {
        text: "持久 profile 下，点击、填表这类写操作默认每个站点都要你确认。只有这张表里的站点会免掉确认（子域跟着算）。表是空的，就等于全都要问。"
        size: 12.5
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Q7TextField {
            id: site
            objectName: "siteField"
            Layout.fillWidth: true
            dense: true
            placeholderText: browser.siteHint
            onAccepted: browser.addSite(text)
        }
        Q7Button {
            objectName: "addSite"
            kind: "tonal"
            enabled: !browser.busy
            text: "加入"
            onClicked: browser.addSite(site.text)
        }
    }
    Flow {
        visible: browser.sites.length > 0
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: browser.sites
            // A delegate is a component of its own, where its own properties
            // come before the card's ids; the chip reaches the card's state
            // through one typed handle.
            delegate: Rectangle {
                id: chip
                required property string modelData
                readonly property BrowserCardState cardState: browser // qmllint disable unqualified
                objectName: "site_" + modelData
                height: 30
                width: chipRow.implicitWidth + 20
                radius: 15
                color: Theme.colors.accentSoft
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    Q7Label { text: chip.modelData; size: 12.5; anchors.verticalCenter: parent.verticalCenter }
                    Q7Label {
                        objectName: "removeSite"
                        visible: !chip.cardState.busy
                        text: "✕"
                        size: 11
                        color: Theme.colors.textSecondary
                        anchors.verticalCenter: parent.verticalCenter
                        TapHandler { onTapped: chip.cardState.removeSite(chip.modelData) }
                    }
                }
            }
        }
    }

    Q7Dialog {
        id: notice
        objectName: "persistentNotice"
        title: "打开持久登录"
        preferredWidth: 480
        rejectText: "先算了"
        acceptText: "我知道了"
        onAnswered: yes => browser.answerNotice(yes)
        Q7Label {
            text: browser.noticeText
            size: 13.5
            lineHeightFactor: 1.6
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    Q7Dialog {
        id: logoutDialog
        objectName: "logoutDialog"
        title: "清除登录状态"
        rejectText: "算了"
        acceptText: "清除"
        acceptDanger: true
        onAnswered: yes => { if (yes) browser.logout() }
        Q7Label {
            text: "会删掉持久 profile 目录。清完所有站点都要重新登录，撤销不了。"
            size: 14
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
