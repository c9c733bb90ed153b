import QtQuick
import Q7

// A picture held as base64 text, decoded off the interface thread once per
// distinct text; text that is no base64 or no picture shows the broken box.
Item {
    id: root

    property string base64
    property bool cover: false
    property string key: ""
    readonly property bool broken: base64 !== "" && image.status === Image.Error
    readonly property alias status: image.status
    readonly property alias paintedWidth: image.paintedWidth
    readonly property alias paintedHeight: image.paintedHeight
    readonly property size sourceSize: image.implicitWidth > 0 ? Qt.size(image.implicitWidth, image.implicitHeight) : Qt.size(0, 0)

    onBase64Changed: register()
    Component.onCompleted: register()
    Component.onDestruction: Base64Images.release(key)

    function register() {
        const next = Base64Images.acquire(base64)
        Base64Images.release(key)
        key = next
    }

    Image {
        id: image
        anchors.fill: parent
        asynchronous: true
        fillMode: root.cover ? Image.PreserveAspectCrop : Image.PreserveAspectFit
        source: root.key === "" ? "" : "image://b64/" + root.key
        visible: !root.broken
    }

    Rectangle {
        objectName: "brokenImage"
        anchors.fill: parent
        visible: root.broken
        radius: 8
        color: Theme.colors.line
        border.width: 1
        border.color: Theme.colors.lineStrong
        Column {
            anchors.centerIn: parent
            spacing: 4
            ChatIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "image"
                size: 20
                color: Theme.colors.textTertiary
            }
            Q7Label {
                text: "图片打不开"
                size: 11.5
                lineHeightFactor: 1.3
                color: Theme.colors.textTertiary
            }
        }
    }
}
