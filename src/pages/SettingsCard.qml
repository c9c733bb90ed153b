import QtQuick
import QtQuick.Layouts
import Q7

// One settings card: full-width glass with the raised surface showing
// through a little more in the light theme.
GlassPanel {
    id: card

    default property alias body: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    radius: 16
    padding: 16
    tint: Qt.rgba(Theme.colors.raisedSurface.r, Theme.colors.raisedSurface.g, Theme.colors.raisedSurface.b,
                  Theme.dark ? 0.52 : 0.66)
    implicitHeight: column.implicitHeight + 2 * padding

    // The panel's holder already stands inside the padding.
    ColumnLayout {
        id: column
        width: card.width - 2 * card.padding
        spacing: 10
    }
}
