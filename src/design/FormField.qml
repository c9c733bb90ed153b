import QtQuick
import QtQuick.Layouts
import Q7

// A field of a form under its caption; the field is the child.
ColumnLayout {
    property alias label: caption.text

    Layout.fillWidth: true
    spacing: 4

    Q7Label { id: caption; size: 13; lineHeightFactor: 1.4; color: Theme.colors.textSecondary }
}
