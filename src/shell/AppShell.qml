import QtQuick

// The home screen: the sidebar and the pages it navigates between.
Item {
    objectName: "appShell"
}
