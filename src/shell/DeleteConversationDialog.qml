import QtQuick
import QtQuick.Layouts
import Q7

// "删掉这段对话？": true to delete, false for "算了", null when dismissed.
Q7Dialog {
    id: dialog

    property string conversationTitle
    property var answer: null
    signal done(var result)

    function finish(value) {
        answer = value
        close()
    }

    title: "删掉这段对话？"
    preferredWidth: 400
    onClosed: done(answer)

    Q7Label {
        Layout.fillWidth: true
        text: ShellKit.deleteConfirmText(dialog.conversationTitle)
        size: 15
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignTop
    }

    actions: [
        Q7Button { objectName: "cancel"; kind: "text"; text: "算了"; onClicked: dialog.finish(false) },
        Q7Button { objectName: "confirm"; kind: "filled"; danger: true; text: "删掉"; onClicked: dialog.finish(true) }
    ]
}
