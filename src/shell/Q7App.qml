import QtQuick
import Q7

// The application page under the splash: the shell on the theme's
// background.
Rectangle {
    color: Theme.colors.background

    AppShell {
        anchors.fill: parent
    }
}
