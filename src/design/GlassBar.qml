import QtQuick
import Q7

// A top or bottom bar of glass: strong blur, no shadow; rounded bars carry
// the rim, square ones may carry a bottom hairline instead.
GlassPanel {
    id: bar

    property bool bottomLine: false

    radius: 0
    blur: 28
    shadows: []
    liquidRim: radius > 0
    tint: Qt.rgba(Theme.colors.background.r, Theme.colors.background.g, Theme.colors.background.b,
                  Theme.colors.isDark ? 0.55 : 0.62)

    Rectangle {
        objectName: "bottomLine"
        visible: bar.radius === 0 && bar.bottomLine
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.line
    }
}
