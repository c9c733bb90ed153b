import QtQuick
import QtQuick.Layouts
import Q7
import Q7.State

// The chat page's file picker: one folder's subfolders and files, a way up
// and home, and the name filters to choose between. A tap selects, a double
// tap (or Enter, or "打开") opens a folder or picks a file; Backspace goes up;
// Esc, a tap outside and "取消" pick nothing. `done` follows every close with
// the picked file's URL, or null.
//
// The folder is read by `FolderModel` on the shared workers, made at the
// start, so it lists even at the user's process limit; the picker itself is
// made the first time it is asked for.
Q7Dialog {
    id: picker

    property alias nameFilters: folders.nameFilters
    property var picked: null
    signal done(var url)

    // Asks for a file: the first time in the working folder, then where the
    // last pick left off.
    function choose(title) {
        picker.title = title
        picked = null
        list.currentIndex = -1
        folders.open("")
        ask()
    }
    // A folder opens; a file is the answer.
    function take(row) {
        if (row < 0 || row >= list.count)
            return
        if (folders.isFolderAt(row)) {
            list.currentIndex = -1
            folders.open(folders.pathAt(row))
            return
        }
        picked = folders.urlAt(row)
        confirm()
    }

    title: "选一个文件"
    preferredWidth: 560
    rejectText: "取消"
    acceptText: "打开"
    acceptEnabled: list.currentIndex >= 0
    closesOnAccept: false
    onConfirmed: take(list.currentIndex)
    onOpened: list.forceActiveFocus()
    onClosed: done(picked)

    FolderModel {
        id: folders
        objectName: "folderModel"
        // A new folder starts at its first entry, so the keys work at once.
        onModelReset: list.currentIndex = rowCount() > 0 ? 0 : -1
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        PageIconButton {
            objectName: "upButton"
            iconName: "arrow_up"
            tip: "上一级"
            enabled: !folders.atRoot
            onClicked: folders.up()
        }
        PageIconButton {
            objectName: "homeButton"
            iconName: "folder"
            tip: "回到主目录"
            onClicked: folders.home()
        }
        Q7Label {
            objectName: "folderPath"
            Layout.fillWidth: true
            Layout.leftMargin: 4
            text: folders.folder
            size: 13
            color: Theme.colors.textSecondary
            elide: Text.ElideMiddle
            lineHeightFactor: 1.4
        }
    }

    Row {
        Layout.fillWidth: true
        spacing: 6
        visible: folders.filterLabels.length > 1
        Repeater {
            model: folders.filterLabels
            delegate: ChatChip {
                required property string modelData
                required property int index
                label: modelData
                filled: index === folders.filterIndex // qmllint disable unqualified
                tone: filled ? Theme.colors.accent : Theme.colors.textSecondary
                onTapped: folders.filterIndex = index // qmllint disable unqualified
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 320
        radius: 12
        color: Theme.colors.cardSurface
        border.width: 1
        border.color: Theme.colors.line

        ListView {
            id: list
            objectName: "folderList"
            anchors.fill: parent
            anchors.margins: 4
            clip: true
            model: folders
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            Keys.onReturnPressed: picker.take(currentIndex)
            Keys.onEnterPressed: picker.take(currentIndex)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Backspace) {
                    event.accepted = true
                    folders.up()
                }
            }

            delegate: Rectangle {
                id: row
                required property int index
                required property string name
                required property bool folder
                required property string size
                width: ListView.view.width
                height: 34
                radius: 8
                readonly property color soft: Theme.colors.accentSoft
                color: ListView.isCurrentItem ? soft
                                              : rowHover.hovered ? Qt.rgba(soft.r, soft.g, soft.b, soft.a / 2) : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: (folder ? "文件夹 " : "") + name

                HoverHandler { id: rowHover }
                TapHandler {
                    // qmllint disable unqualified
                    onTapped: list.currentIndex = row.index
                    onDoubleTapped: picker.take(row.index)
                    // qmllint enable unqualified
                }

                Q7Icon {
                    id: icon
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.folder ? "folder" : "document"
                    size: 18
                    color: row.folder ? Theme.colors.accent : Theme.colors.textSecondary
                }
                Q7Label {
                    anchors.left: icon.right
                    anchors.leftMargin: 10
                    anchors.right: sizeLabel.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                    size: 13.5
                    elide: Text.ElideMiddle
                    lineHeightFactor: 1.3
                }
                Q7Label {
                    id: sizeLabel
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.size
                    size: 12
                    color: Theme.colors.textTertiary
                    lineHeightFactor: 1.3
                }
            }
        }

        Q7Label {
            objectName: "folderNote"
            anchors.centerIn: parent
            width: parent.width - 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: list.count === 0
            text: folders.loading ? "正在读这个文件夹…"
                                  : folders.error !== "" ? folders.error : "这里没有能选的文件"
            size: 13
            color: Theme.colors.textTertiary
        }
    }
}
