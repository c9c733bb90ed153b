import QtQuick
import Q7

Rectangle {
    implicitHeight: 1
    implicitWidth: 1
    color: Theme.colors.line
}
