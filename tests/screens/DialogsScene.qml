import QtQuick
import Q7

// A chat-like page behind the composer and the agent's two dialogs: dense
// dark text, so that anything that lets it through shows.
Rectangle {
    id: scene

    readonly property alias composer: composer
    readonly property alias approval: approval
    readonly property alias question: question

    color: Theme.colors.background

    AmbientBackdrop { id: backdrop; anchors.fill: parent }

    Column {
        x: 24
        y: 16
        width: parent.width - 48
        Repeater {
            model: 40
            Q7Label {
                width: parent.width
                text: "今天把下载目录整理了一遍，旧的安装包都挪到了归档里，日志按月份分好了。".repeat(3)
                size: 15
                weight: 600
                elide: Text.ElideRight
            }
        }
    }

    // As the chat page holds it: in a slot of its own size, so what its
    // menus frost is not the slot they were declared in.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: composer.implicitHeight

        Composer {
            id: composer
            objectName: "composer"
            anchors.fill: parent
            workLevel: ({id: "standard", label: "标准"})
            workLevels: [
                {id: "frugal", label: "省着用", description: "少想几步，能省就省：适合查个东西、改一两行这种小事，花的 token 最少。"},
                {id: "standard", label: "标准", description: "平常的活都用这一档：该查的查、该试的试，花得不多也不少。"},
                {id: "thorough", label: "放开干", description: "多想多查多验证，复杂的任务交给它慢慢啃，花的 token 也最多。"}
            ]
            pickImage: () => null
            pickFile: () => null
            startUnattended: (goal) => {}
        }
    }

    ToolApprovalDialog {
        id: approval
        request: ({requestId: "a1", toolName: "run_command", arguments: "{\"command\": \"rm -rf build\"}",
                   reason: "清掉旧的构建目录再重新编译。"})
    }

    AskUserDialog {
        id: question
        question: ({requestId: "q1", question: "留哪个版本？", multiSelect: false,
                    options: [{label: "新的", description: "昨天下载的那个，体积大一点"}, {label: "旧的", description: ""}]})
    }
}
