import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The MCP servers ("连接器"): statuses of the runtime's last connection
// attempt, switch, detail, edit, delete and add (templates or a pasted
// configuration). Everything it decides lives in ConnectorsPageState.
Item {
    id: page

    property SettingsProvider settings: null
    property ChatProvider chat: null

    signal back()

    ConnectorsPageState {
        id: pageState
        settings: page.settings
        chat: page.chat
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "连接器"
        onBackClicked: page.back()
        Q7Label {
            objectName: "busyLabel"
            visible: pageState.busy
            text: "正在连接…"
            size: 13
            color: Theme.colors.textTertiary
            height: 36
        }
    }

    UnsavedNotice {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        settings: page.settings
    }

    ListView {
        id: list
        objectName: "connectorList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        topMargin: 16
        bottomMargin: 24
        spacing: 8
        clip: true
        model: pageState.rows
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        header: Q7Label {
            objectName: "connectorsSummary"
            width: list.width // qmllint disable unqualified
            bottomPadding: 12
            text: pageState.summary // qmllint disable unqualified
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
        }

        delegate: GlassPanel {
            id: tile
            required property var modelData
            width: list.width // qmllint disable unqualified
            height: tileRow.implicitHeight + 24
            radius: 16
            liquidRim: true
            opacity: pageState.busy ? 0.6 : 1 // qmllint disable unqualified

            RowLayout {
                id: tileRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10

                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 8
                    width: 7
                    height: 7
                    radius: 3.5
                    readonly property color tone: tile.modelData.status === "connected" ? Theme.colors.accent
                                                : tile.modelData.status === "failed" ? Theme.colors.danger
                                                : Theme.colors.textTertiary
                    color: tile.modelData.status === "off" ? "transparent" : tone
                    border.width: tile.modelData.status === "off" ? 1 : 0
                    border.color: tone
                    Behavior on color { ColorAnimation { duration: Theme.reducedMotion ? 0 : 240 } }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Q7Label {
                            objectName: "tileName"
                            Layout.fillWidth: true
                            text: tile.modelData.name
                            weight: 600
                            elide: Text.ElideRight
                        }
                        Q7Label {
                            objectName: "tileStatus"
                            text: tile.modelData.statusText
                            size: 13
                            color: tile.modelData.status === "connected" ? Theme.colors.accent : Theme.colors.textTertiary
                        }
                    }
                    Q7Label {
                        Layout.fillWidth: true
                        text: tile.modelData.commandLine
                        mono: true
                        size: 12
                        color: Theme.colors.textTertiary
                        elide: Text.ElideRight
                    }
                }
                LiquidToggle {
                    id: toggle
                    objectName: "connectorSwitch"
                    enabled: !pageState.busy // qmllint disable unqualified
                    value: tile.modelData.enabled
                    onChangeRequested: on => pageState.setEnabled(tile.modelData.id, on)
                }
            }
            // The rest of the tile, up to the switch, opens the sheet: a press
            // on the switch is the switch's alone.
            Item {
                objectName: "connectorOpenArea"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: tileRow.x + toggle.x - tileRow.spacing / 2
                TapHandler {
                    enabled: !pageState.busy // qmllint disable unqualified
                    onTapped: detailSheet.openFor(tile.modelData.id) // qmllint disable unqualified
                }
            }
        }

        footer: Column {
            width: list.width // qmllint disable unqualified
            topPadding: 8
            spacing: 16
            PageAddButton {
                objectName: "addConnectorButton"
                text: "添加连接器"
                enabled: !pageState.busy // qmllint disable unqualified
                onClicked: addSheet.openFresh() // qmllint disable unqualified
            }
            Q7Label {
                width: parent.width
                text: "连接器跑在你自己的电脑上。它能做什么取决于那个命令本身，所以只加你信得过的。\n\nzu那个是内置的，不在这张列表里——它不能删也不能关，状态在设置页那张卡上看。"
                size: 13
                color: Theme.colors.textTertiary
                wrapMode: Text.Wrap
            }
        }
    }

    Q7BottomSheet {
        id: detailSheet
        objectName: "detailSheet"
        property string serverId
        // Follows the server while the sheet is open.
        readonly property var detail: pageState.shown

        function openFor(id) {
            serverId = id
            pageState.shownId = id
            open()
        }

        Q7Label { width: parent.width; text: detailSheet.detail.name || ""; size: 18; weight: 600; elide: Text.ElideRight }
        Q7Label { width: parent.width; text: detailSheet.detail.commandLine || ""; mono: true; size: 12; wrapMode: Text.WrapAnywhere; color: Theme.colors.textSecondary }
        Q7Label {
            objectName: "detailError"
            width: parent.width
            visible: text.length > 0
            text: detailSheet.detail.error || ""
            color: Theme.colors.danger
            wrapMode: Text.Wrap
        }
        Q7Label {
            width: parent.width
            text: (detailSheet.detail.tools || []).length === 0 ? "还没有工具。服务器连上之后这里会列出它能干什么。" : "它能干什么"
            weight: (detailSheet.detail.tools || []).length === 0 ? 400 : 600
            color: Theme.colors.textSecondary
            wrapMode: Text.Wrap
        }
        Repeater {
            model: detailSheet.detail.tools || []
            delegate: Column {
                id: tool
                required property var modelData
                width: parent ? parent.width : 0
                Q7Label { text: tool.modelData.name; mono: true; size: 13; weight: 600 }
                Q7Label {
                    width: parent.width
                    visible: tool.modelData.description.length > 0
                    text: tool.modelData.description
                    size: 13
                    color: Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                }
            }
        }
        Row {
            spacing: 8
            Q7Button {
                kind: "outlined"
                text: "编辑"
                onClicked: { detailSheet.close(); editDialog.openFor(detailSheet.serverId) }
            }
            Q7Button {
                kind: "outlined"
                danger: true
                text: "删除"
                onClicked: {
                    detailSheet.close()
                    deleteDialog.serverId = detailSheet.serverId
                    deleteDialog.serverName = detailSheet.detail.name
                    deleteDialog.open()
                }
            }
        }
    }

    Q7Dialog {
        id: editDialog
        objectName: "editDialog"
        rejectText: "取消"
        property string serverId
        // Why the last 保存 was not taken, shown by the command field.
        property string commandHint
        title: "编辑连接器"
        acceptText: "保存"
        closesOnAccept: false

        function openFor(id) {
            serverId = id
            commandHint = ""
            const fields = pageState.editorFields(id)
            nameField.text = fields.name || ""
            commandField.text = fields.command || ""
            argsField.text = fields.args || ""
            open()
        }
        onConfirmed: {
            commandHint = pageState.saveEdit(serverId, nameField.text, commandField.text, argsField.text)
            if (commandHint.length === 0) close()
        }

        FormField { label: "名字"; Q7TextField { id: nameField; objectName: "editName"; Layout.fillWidth: true } }
        FormField {
            label: "启动命令"
            Q7TextField {
                id: commandField
                objectName: "editCommand"
                Layout.fillWidth: true
                error: editDialog.commandHint.length > 0
                onTextEdited: editDialog.commandHint = ""
            }
            Q7Label {
                objectName: "commandHint"
                Layout.fillWidth: true
                visible: text.length > 0
                text: editDialog.commandHint
                size: 12.5
                color: Theme.colors.danger
                wrapMode: Text.Wrap
            }
        }
        FormField {
            label: "参数（一行一个）"
            Q7TextArea { id: argsField; Layout.fillWidth: true; mono: true; minLines: 2; maxLines: 6 }
        }
        Q7Label {
            Layout.fillWidth: true
            text: "参数一行一个，带空格的路径不用加引号。"
            size: 12
            color: Theme.colors.textTertiary
            wrapMode: Text.Wrap
        }
    }

    Q7Dialog {
        id: deleteDialog
        property string serverId
        property string serverName
        title: "删掉这台连接器？"
        rejectText: "算了"
        acceptText: "删除"
        acceptDanger: true
        onConfirmed: pageState.remove(serverId)
        Q7Label {
            Layout.fillWidth: true
            text: "「" + deleteDialog.serverName + "」的工具会立刻从 Q7 手上消失。服务器本身不受影响，删的只是这条配置。"
            wrapMode: Text.Wrap
        }
    }

    Q7BottomSheet {
        id: addSheet
        objectName: "addSheet"
        property int templateIndex: -1
        property bool pasteMode: false
        property var values: ({})
        readonly property var tpl: templateIndex >= 0 ? pageState.templates[templateIndex] : null
        readonly property var paste: pageState.readPaste(pasteField.text)

        function openFresh() {
            templateIndex = -1
            pasteMode = false
            values = {}
            pasteField.text = ""
            open()
        }

        Q7Label {
            width: parent.width
            text: addSheet.tpl ? addSheet.tpl.name : addSheet.pasteMode ? "粘贴配置" : "添加连接器"
            size: 18
            weight: 600
        }

        // The template list.
        Column {
            width: parent.width
            visible: !addSheet.tpl && !addSheet.pasteMode
            spacing: 0
            Repeater {
                model: pageState.templates
                delegate: Column {
                    id: template
                    required property var modelData
                    required property int index
                    // A delegate of a rebuilt list outlives its parent for a moment.
                    width: parent ? parent.width : 0
                    Item {
                        width: parent.width
                        height: entryColumn.implicitHeight + 20
                        Column {
                            id: entryColumn
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            Q7Label { text: template.modelData.name; weight: 600 }
                            Q7Label { width: parent.width; text: template.modelData.description; size: 13; color: Theme.colors.textSecondary; wrapMode: Text.Wrap }
                        }
                        TapHandler {
                            onTapped: {
                                addSheet.values = {} // qmllint disable unqualified
                                addSheet.templateIndex = index
                            }
                        }
                    }
                    Q7Divider { width: parent.width }
                }
            }
            PageAddButton { text: "从别处粘贴 JSON"; onClicked: { addSheet.pasteMode = true; pasteField.forceActiveFocus() } }
            Q7Label {
                width: parent.width
                text: '支持 Claude Desktop 那种 {"mcpServers": {…}} 格式，整段贴进来就行。'
                size: 12
                color: Theme.colors.textTertiary
                wrapMode: Text.Wrap
            }
        }

        // The template form.
        Column {
            width: parent.width
            visible: addSheet.tpl !== null
            spacing: 8
            Repeater {
                model: addSheet.tpl ? addSheet.tpl.fields : []
                delegate: FormField {
                    id: field
                    required property var modelData
                    width: parent ? parent.width : 0
                    label: modelData.label
                    Q7TextField {
                        Layout.fillWidth: true
                        placeholderText: field.modelData.example
                        onTextEdited: {
                            const next = Object.assign({}, addSheet.values)
                            next[modelData.key] = text
                            addSheet.values = next
                        }
                    }
                }
            }
            Q7Label {
                objectName: "templatePreview"
                width: parent.width
                text: addSheet.templateIndex >= 0 ? pageState.templatePreview(addSheet.templateIndex, addSheet.values) : ""
                mono: true
                size: 12
                color: Theme.colors.textSecondary
                wrapMode: Text.WrapAnywhere
            }
            Row {
                spacing: 8
                Q7Button { objectName: "templateBack"; kind: "text"; text: "返回"; onClicked: addSheet.templateIndex = -1 }
                Q7Button {
                    objectName: "addFromTemplateButton"
                    text: "添加"
                    enabled: addSheet.templateIndex >= 0 && pageState.templateReady(addSheet.templateIndex, addSheet.values)
                    onClicked: {
                        pageState.addFromTemplate(addSheet.templateIndex, addSheet.values)
                        addSheet.close()
                    }
                }
            }
        }

        // The paste form.
        Column {
            width: parent.width
            visible: addSheet.pasteMode && !addSheet.tpl
            spacing: 8
            Q7TextArea {
                id: pasteField
                width: parent.width
                mono: true
                minLines: 6
                maxLines: 12
                hint: '{"mcpServers": {"时间": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-time"]}}}'
            }
            Q7Label {
                width: parent.width
                visible: text.length > 0
                text: addSheet.paste.text
                size: 13
                color: addSheet.paste.error ? Theme.colors.danger : Theme.colors.textSecondary
                wrapMode: Text.Wrap
            }
            Row {
                spacing: 8
                Q7Button { kind: "text"; text: "返回"; onClicked: addSheet.pasteMode = false }
                Q7Button {
                    text: "添加"
                    enabled: addSheet.paste.canAdd
                    onClicked: {
                        pageState.addFromPaste(pasteField.text)
                        addSheet.close()
                    }
                }
            }
        }
    }
}
