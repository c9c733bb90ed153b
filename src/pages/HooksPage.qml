import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7
import Q7.State

// The after-tool hooks: list, editor, switch, test run, delete and paste
// import. Everything it decides lives in HooksPageState.
Item {
    id: page

    property SettingsProvider settings: null

    signal back()

    HooksPageState {
        id: pageState
        settings: page.settings
        onProbeFinished: (title, body) => {
            probeDialog.title = title
            probeDialog.bodyText = body
            probeDialog.open()
        }
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "工具钩子"
        onBackClicked: page.back()

        PageIconButton {
            objectName: "importButton"
            iconName: "paste"
            tip: "粘贴 JSON 导入"
            onClicked: {
                importField.text = ""
                importDialog.open()
            }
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
        objectName: "hookList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        topMargin: 16
        bottomMargin: 24
        spacing: 8
        clip: true
        model: pageState.hooks
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        header: Column {
            width: list.width // qmllint disable unqualified
            spacing: 12
            bottomPadding: 12
            Q7Label {
                width: parent.width
                text: "每次工具执行完之后跑。它跟 Q7 同权限，只加你信得过的命令。"
                color: Theme.colors.textTertiary
                wrapMode: Text.Wrap
            }
            Q7Label {
                width: parent.width
                visible: list.count === 0 // qmllint disable unqualified
                text: "还没有钩子。加一条之后，工具结果可以先交给你的脚本处理，再回给模型。"
                color: Theme.colors.textSecondary
                wrapMode: Text.Wrap
            }
        }

        delegate: Rectangle {
            id: tile
            required property var modelData
            width: list.width // qmllint disable unqualified
            implicitHeight: tileColumn.implicitHeight + 24
            radius: 14
            color: Theme.colors.cardSurface
            border.width: 1
            border.color: Theme.colors.line

            ColumnLayout {
                id: tileColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    Q7Label {
                        Layout.fillWidth: true
                        text: tile.modelData.name
                        weight: 600
                        elide: Text.ElideRight
                    }
                    LiquidToggle {
                        objectName: "hookSwitch"
                        value: tile.modelData.enabled
                        onChangeRequested: on => pageState.setEnabled(tile.modelData.id, on)
                    }
                    PageIconButton { iconName: "play"; tip: "试跑"; onClicked: pageState.probe(tile.modelData.id) } // qmllint disable unqualified
                    PageIconButton { iconName: "edit"; tip: "编辑"; onClicked: editor.openFor(tile.modelData.id) } // qmllint disable unqualified
                    PageIconButton {
                        iconName: "close"
                        tip: "删除"
                        onClicked: {
                            deleteDialog.hookId = tile.modelData.id // qmllint disable unqualified
                            deleteDialog.hookName = tile.modelData.name
                            deleteDialog.open()
                        }
                    }
                }
                Q7Label {
                    Layout.fillWidth: true
                    text: tile.modelData.summary
                    size: 13
                    color: Theme.colors.textTertiary
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Q7Label {
                    Layout.fillWidth: true
                    visible: tile.modelData.flags.length > 0
                    text: tile.modelData.flags
                    size: 13
                    color: Theme.colors.danger
                }
            }
        }

        footer: Item {
            width: list.width // qmllint disable unqualified
            height: 56
            PageAddButton {
                objectName: "addHookButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "添加钩子"
                onClicked: editor.openFor("") // qmllint disable unqualified
            }
        }
    }

    Q7Dialog {
        id: editor
        rejectText: "取消"
        objectName: "hookEditor"
        property string hookId
        // Why the last 保存 was not taken, shown by the command field.
        property string commandHint
        preferredWidth: 520
        title: hookId.length > 0 ? "编辑钩子" : "添加钩子"
        acceptText: "保存"
        closesOnAccept: false

        function openFor(id) {
            hookId = id
            commandHint = ""
            const fields = pageState.editorFields(id)
            nameField.text = fields.name
            toolsField.text = fields.tools
            commandField.text = fields.command
            argsField.text = fields.args
            timeoutField.text = fields.timeout
            failClosedSwitch.checked = fields.failClosed
            allowRetrySwitch.checked = fields.allowRetry
            open()
        }

        onConfirmed: {
            commandHint = pageState.saveEditor(hookId, {
                name: nameField.text, tools: toolsField.text, command: commandField.text,
                args: argsField.text, timeout: timeoutField.text,
                failClosed: failClosedSwitch.checked, allowRetry: allowRetrySwitch.checked
            })
            if (commandHint.length === 0) close()
        }

        FormField { label: "名字"; Q7TextField { id: nameField; objectName: "hookName"; Layout.fillWidth: true } }
        FormField {
            label: "匹配的工具"
            Q7TextArea { id: toolsField; objectName: "hookTools"; Layout.fillWidth: true; hint: "一行一个；* 表示全部"; minLines: 1; maxLines: 3 }
        }
        FormField {
            label: "命令"
            Q7TextField {
                id: commandField
                objectName: "hookCommand"
                Layout.fillWidth: true
                placeholderText: "python / node / 可执行文件的完整路径"
                error: editor.commandHint.length > 0
                onTextEdited: editor.commandHint = ""
            }
            Q7Label {
                objectName: "commandHint"
                Layout.fillWidth: true
                visible: text.length > 0
                text: editor.commandHint
                size: 12.5
                color: Theme.colors.danger
                wrapMode: Text.Wrap
            }
        }
        FormField {
            label: "参数"
            Q7TextArea { id: argsField; objectName: "hookArgs"; Layout.fillWidth: true; hint: "一行一个"; minLines: 1; maxLines: 4 }
        }
        FormField {
            label: "超时（毫秒）"
            Q7TextField {
                id: timeoutField
                objectName: "hookTimeout"
                Layout.fillWidth: true
                placeholderText: "200 – 10000"
                inputMethodHints: Qt.ImhDigitsOnly
            }
        }
        PageSwitchRow {
            id: failClosedSwitch
            objectName: "failClosedSwitch"
            Layout.fillWidth: true
            Layout.topMargin: 4
            title: "钩子失败时拦下"
            subtitle: "关掉 = 保留原结果，只记一条警告"
        }
        PageSwitchRow {
            id: allowRetrySwitch
            objectName: "allowRetrySwitch"
            Layout.fillWidth: true
            title: "允许对副作用工具重试"
            subtitle: "写文件、点鼠标可能真的执行两次"
            subtitleColor: Theme.colors.danger
        }
    }

    Q7Dialog {
        id: deleteDialog
        property string hookId
        property string hookName
        title: "删掉这条钩子？"
        rejectText: "留着"
        acceptText: "删掉"
        acceptDanger: true
        onConfirmed: pageState.remove(hookId)
        Q7Label {
            Layout.fillWidth: true
            text: "「" + deleteDialog.hookName + "」之后不会再跑。"
            wrapMode: Text.Wrap
        }
    }

    Q7Dialog {
        id: importDialog
        rejectText: "取消"
        title: "粘贴 JSON"
        acceptText: "导入"
        preferredWidth: 520
        onConfirmed: {
            if (!pageState.importText(importField.text) && page.visible) TransientMessages.show("没认出可用的钩子。", 4000)
        }
        Q7TextArea {
            id: importField
            Layout.fillWidth: true
            mono: true
            minLines: 6
            maxLines: 12
            hint: '[{"id":"h1","name":"压缩","command":"python","args":["hook.py"]}]'
        }
    }

    Q7Dialog {
        id: probeDialog
        objectName: "probeDialog"
        property string bodyText
        rejectText: ""
        acceptText: "知道了"
        preferredWidth: 520
        Basic.ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(probeText.implicitHeight, page.height * 0.5)
            contentWidth: availableWidth
            TextEdit {
                id: probeText
                width: parent.width
                text: probeDialog.bodyText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.colors.textPrimary
                selectionColor: Theme.colors.accentSoft
                font: Theme.font(13 * Theme.textScale, 400, true)
            }
        }
    }

}
