import QtQuick
import QtQuick.Controls.Basic as Basic
import Q7

// The input panel: the draft (text, one picture, text files) and the
// buttons and chips that hand it to the page's actions. It holds only the
// draft; the page makes a new composer to drop it.
GlassPanel {
    id: composer

    // The page's actions (functions); startUnattended null hides its chip.
    property var sendAction: null
    property var stopAction: null
    property var pickImage: null     // gives a promise of a picture map or null
    property var pickFile: null      // gives a promise of an attachment map or null
    property var chooseLevel: null
    property var setAutoApprove: null
    property var startUnattended: null
    property bool busy: false
    property string placeholder: ""
    property var workLevel: ({ id: "standard", label: "" })
    property var workLevels: []
    property bool autoApprove: false
    property bool unattendedRunning: false
    readonly property alias state: draft
    readonly property alias field: input

    radius: 22
    blur: 0
    liquidRim: true
    implicitHeight: column.implicitHeight + 20

    ComposerState { id: draft }

    // The draft stays until the chat says it took the message: a refused
    // send leaves the text where the user typed it.
    function submit() {
        const outgoing = draft.submit()
        if (outgoing === undefined || outgoing === null)
            return
        const answer = typeof sendAction === "function"
            ? sendAction(outgoing.text, outgoing.images, outgoing.attachments) : false
        if (answer !== null && answer !== undefined && typeof answer.then === "function")
            answer.then((taken) => { if (draft) composer.settle(taken === true) })
        else
            settle(answer !== false)
        input.forceActiveFocus()
    }

    function settle(taken) {
        draft.settle(taken)
        input.text = draft.text
    }

    // A retry sent the message this composer still holds as refused.
    function refusedSent() {
        draft.refusedSent()
        input.text = draft.text
    }

    function pick(kind) {
        if (draft.picking !== "")
            return
        const action = kind === "image" ? pickImage : pickFile
        if (typeof action !== "function")
            return
        draft.picking = kind
        const finish = (value) => {
            if (value) {
                if (kind === "image")
                    draft.setImage(value)
                else
                    draft.addAttachment(value)
            }
            draft.picking = ""
        }
        try {
            Promise.resolve(action()).then(finish, (error) => {
                console.warn("选附件回调抛异常", error)
                draft.picking = ""
            })
        } catch (error) {
            console.warn("选附件回调抛异常", error)
            draft.picking = ""
        }
    }

    Column {
        id: column
        x: 12
        y: 10
        width: composer.width - 24
        spacing: 8

        Row {
            objectName: "pendingImage"
            visible: draft.image !== undefined || draft.picking === "image"
            spacing: 6
            Rectangle {
                width: 64
                height: 64
                radius: 10
                color: Theme.colors.line
                clip: true
                SpinnerRing {
                    anchors.centerIn: parent
                    visible: draft.picking === "image"
                }
                B64Image {
                    anchors.fill: parent
                    visible: draft.image !== undefined
                    cover: true
                    base64: draft.image !== undefined ? draft.image.base64Data : ""
                }
            }
            Item {
                visible: draft.image !== undefined
                width: 18
                height: 18
                Accessible.role: Accessible.Button
                Accessible.name: "去掉这张图"
                Accessible.onPressAction: draft.clearImage()
                ChatIcon { anchors.centerIn: parent; kind: "close"; size: 12; color: Theme.colors.textTertiary }
                TapHandler { onTapped: draft.clearImage() }
            }
        }

        Flow {
            width: parent.width
            spacing: 4
            visible: draft.attachments.length > 0
            Repeater {
                model: draft.attachments
                delegate: AttachmentChip {
                    required property var modelData
                    objectName: "pending-" + modelData.name
                    attachment: modelData
                    remove: (attachment) => draft.removeAttachment(attachment.name)
                }
            }
        }

        Row {
            width: parent.width
            spacing: 8

            Basic.ScrollView {
                id: scroller
                width: parent.width - 8 - actionButton.width
                       - (attachButton.visible ? attachButton.width + 8 : 0)
                       - (interjectButton.visible ? interjectButton.width + 8 : 0)
                height: Math.min(Math.max(input.implicitHeight, 34), 8 * 24 + 12)
                anchors.bottom: parent.bottom

                Basic.TextArea {
                    id: input
                    objectName: "composerField"
                    placeholderText: composer.placeholder !== "" ? composer.placeholder : "说点什么…"
                    placeholderTextColor: Theme.colors.textTertiary
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font: Theme.font(15 * Theme.textScale)
                    color: Theme.colors.textPrimary
                    selectionColor: Theme.colors.accentSoft
                    cursorDelegate: Q7Caret {}
                    background: null
                    topPadding: 7
                    bottomPadding: 7
                    onTextChanged: draft.text = text

                    Keys.onPressed: (event) => {
                        if (ChatPageLogic.enterSends(event.key, event.modifiers, inputMethodComposing)) {
                            event.accepted = true
                            composer.submit()
                        }
                    }
                }
            }

            RoundButton {
                id: attachButton
                objectName: "attachButton"
                visible: !composer.busy
                anchors.bottom: parent.bottom
                enabled: draft.picking === ""
                icon: "add"
                filled: false
                accessibleName: "添加附件"
                onClicked: composer.menu(attachMenuSlot).openBeside(attachButton)
            }

            Rectangle {
                id: interjectButton
                objectName: "interjectButton"
                visible: draft.showsInterject(composer.busy) && draft.hasText === true
                anchors.bottom: parent.bottom
                width: interjectLabel.implicitWidth + 24
                height: 34
                radius: 17
                color: Theme.colors.accentSoft
                Accessible.role: Accessible.Button
                Accessible.name: "插一句"
                Accessible.onPressAction: composer.submit()
                Row {
                    id: interjectLabel
                    anchors.centerIn: parent
                    spacing: 4
                    Q7Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "插一句"
                        size: 12.5
                        weight: 600
                        lineHeightFactor: 1.3
                        color: Theme.colors.accent
                    }
                    Q7Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow_up"
                        size: 15
                        color: Theme.colors.accent
                    }
                }
                TapHandler { onTapped: composer.submit() }
            }

            RoundButton {
                id: actionButton
                objectName: "actionButton"
                anchors.bottom: parent.bottom
                icon: composer.busy ? "stop" : "arrow_up"
                filled: composer.busy || draft.canSend
                enabled: composer.busy || draft.canSend
                accessibleName: composer.busy ? "停止" : "发送"
                tip: composer.busy ? "停止（Esc）" : "发送（Enter）"
                onClicked: {
                    if (composer.busy) {
                        if (typeof composer.stopAction === "function")
                            composer.stopAction() // qmllint disable type
                    } else {
                        composer.submit()
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 6

            ChatChip {
                objectName: "unattendedChip"
                visible: typeof composer.startUnattended === "function"
                label: composer.unattendedRunning ? "无人值守·跑着" : "无人值守"
                icon: composer.unattendedRunning ? "" : "moon"
                tone: composer.unattendedRunning ? Theme.colors.warning : Theme.colors.textSecondary
                interactive: !composer.unattendedRunning
                accessibleName: composer.unattendedRunning ? "无人值守正在跑"
                    : "无人值守：给它一个目标，它自己一轮一轮干，危险操作全部放行"
                onTapped: composer.startUnattended(draft.text.trim()) // qmllint disable type
            }

            ChatChip {
                objectName: "autoChip"
                label: composer.autoApprove ? "自动·已开" : "自动"
                icon: "sparkle"
                filled: composer.autoApprove
                tone: composer.autoApprove ? Theme.colors.danger : Theme.colors.textSecondary
                accessibleName: composer.autoApprove ? "自动模式已开：危险操作不再确认，点一下关掉" : "自动模式：关，点一下打开"
                onTapped: if (typeof composer.setAutoApprove === "function") composer.setAutoApprove(!composer.autoApprove) // qmllint disable type
            }

            ChatChip {
                id: levelChip
                objectName: "workLevelChip"
                label: composer.workLevel.label
                icon: "bolt"
                chevron: true
                opacity: composer.busy ? 0.5 : 1
                interactive: !composer.busy
                accessibleName: "工作强度：" + composer.workLevel.label + "，点一下换档"
                onTapped: composer.menu(levelMenuSlot).openBeside(levelChip)
            }
        }
    }

    // The menus are made the first time they are opened, and then kept: a
    // composer at rest carries neither.
    function menu(slot) {
        slot.active = true
        return slot.item
    }

    // What to attach: at the attach button, both kinds spelled out whole.
    Loader {
        id: attachMenuSlot
        active: false
        sourceComponent: GlassMenu {
            objectName: "attachMenu"
            menuWidth: 264
            entries: [
                {id: "image", label: "照片", icon: "image"},
                {id: "file", label: "文件", icon: "document", description: "文本、代码、日志这类能当文字读的"}
            ]
            onFinished: id => { if (id !== "") composer.pick(id) }
        }
    }

    // The work level: at its chip, each level with its whole description,
    // a check on the current one.
    Loader {
        id: levelMenuSlot
        active: false
        sourceComponent: GlassMenu {
            objectName: "levelMenu"
            menuWidth: 300
            heading: "工作强度"
            note: "它肯为这一轮花多少 token。换档立刻生效。"
            checkable: true
            // qmllint disable unqualified
            entries: composer.workLevels.map(level => ({
                id: level.id, label: level.label, description: level.description,
                checked: level.id === composer.workLevel.id
            }))
            // qmllint enable unqualified
            onFinished: id => {
                const level = composer.workLevels.find(candidate => candidate.id === id)
                if (level && level.id !== composer.workLevel.id && typeof composer.chooseLevel === "function")
                    composer.chooseLevel(level)
            }
        }
    }

    component RoundButton: Rectangle {
        id: button
        property string icon
        property bool filled: true
        property string accessibleName
        property string tip
        signal clicked()
        width: 34
        height: 34
        radius: 17
        opacity: enabled ? 1 : 0.6
        color: filled && enabled ? Theme.colors.accent : buttonHover.hovered ? Theme.colors.accentSoft : "transparent"
        border.width: filled && enabled ? 0 : 1
        border.color: Theme.colors.lineStrong
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.onPressAction: if (enabled) clicked()
        Q7Icon {
            anchors.centerIn: parent
            name: button.icon
            filled: true
            size: button.icon === "stop" ? 16 : 20
            color: button.filled && button.enabled ? "white"
                 : button.enabled ? Theme.colors.textSecondary : Theme.colors.textFaint
        }
        HoverHandler { id: buttonHover }
        HoverTip { shown: buttonHover.hovered && button.tip !== ""; text: button.tip }
        TapHandler { enabled: button.enabled; onTapped: button.clicked() }
    }
}
