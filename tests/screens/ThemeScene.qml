import QtQuick
import Q7

Rectangle {
    color: Theme.colors.background

    Column {
        x: 32
        y: 32
        spacing: 14
        width: parent.width - 64

        Q7Label { objectName: "heading"; text: "今天想做点什么？ Q7 Assistant"; size: 22; weight: 600 }
        Q7Label {
            objectName: "body"
            width: parent.width
            wrapMode: Text.Wrap
            text: "正文使用 Space Grotesk，中文回退到思源黑体。Body text at 15.5 px, line height 1.7; 半号字 12.5 也能显示。"
            size: 15.5
        }
        Q7Label { text: "辅助说明 · secondary text"; size: 13; color: Theme.colors.textSecondary }
        Q7Label { text: "const answer = 42; // 等宽字体 JetBrains Mono"; mono: true; size: 13 }
        Row {
            spacing: 12
            Q7Button { text: "保存" }
            Q7Button { text: "更多选项"; kind: "outlined" }
            Q7Button { text: "取消"; kind: "text" }
            Q7Button { text: "不可用"; enabled: false }
        }
        Q7TextField { width: 320; placeholderText: "输入名称" }
        Row {
            spacing: 24
            LiquidToggle { value: true }
            LiquidToggle {}
        }
        Q7Card {
            width: 420
            height: 90
            Q7Label { x: 16; y: 12; text: "卡片标题"; size: 16; weight: 600 }
            Q7Label { x: 16; y: 44; text: "cardSurface · radius 16"; size: 13; color: Theme.colors.textTertiary }
        }
        Q7Divider { width: 420 }
    }
}
