import QtQuick
import QtQuick.Layouts
import Q7

// The warning that must be accepted before auto mode is switched on. ask()
// opens it; finished(true) only for "我知道，打开", every other way of
// closing (the other button, Esc, a tap outside) gives finished(false).
Q7Dialog {
    id: dialog

    signal finished(bool accepted)

    title: "打开自动模式？"
    preferredWidth: 440
    onAnswered: yes => finished(yes)

    Q7Label {
        text: "之后需要确认的操作——删文件、改东西、跑命令——它都会直接做，不再问你。"
        size: 14
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Q7Label {
        text: "还能拦住的只有两条：系统目录不让写、每一步都记进审计日志（标成「自动」）。买错东西、删错东西这一类，事后没法替你撤销。"
        size: 13
        color: Theme.colors.textSecondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    actions: [
        Q7Button {
            objectName: "declineButton"
            kind: "text"
            text: "先不用"
            onClicked: dialog.close()
        },
        Q7Button {
            objectName: "acceptButton"
            kind: "filled"
            danger: true
            text: "我知道，打开"
            onClicked: dialog.confirm()
        }
    ]
}
