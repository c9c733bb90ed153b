import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// Tool tips share the transient message's colours and appear after 500 ms
// of hover.
Basic.ToolTip {
    id: tip

    delay: 500
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    contentItem: Q7Label {
        text: tip.text
        size: 12.5
        lineHeightFactor: 1.4
        color: Theme.dark ? "#E4E7E5" : "#FBF7F2"
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 10
        color: Theme.dark ? "#202527" : "#1B1814"
    }
}
