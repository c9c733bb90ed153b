import QtQuick
import QtTest
import Q7

TestCase {
    id: testCase
    name: "Theme"
    width: 400
    height: 300
    when: windowShown

    Component {
        id: labelComponent
        Q7Label {}
    }

    function init() {
        Theme.mode = "light"
        tryCompare(Theme.colors, "background", Qt.color("#FBF7F2"))
    }

    function test_labels_show_markup_as_written() {
        const label = createTemporaryObject(labelComponent, testCase, {text: "<b>x</b> &amp; <img src=\"qrc:/none.png\">"})
        compare(label.textFormat, Text.PlainText)
        // Plain text keeps every character, so it is much wider than "x &".
        const plain = createTemporaryObject(labelComponent, testCase, {text: "x &"})
        verify(label.contentWidth > plain.contentWidth * 3)
    }

    function test_label_font_follows_the_theme_data() {
        return [
            {tag: "light regular", mode: "light", weight: 400, want: 450},
            {tag: "light semibold", mode: "light", weight: 600, want: 650},
            {tag: "dark semibold", mode: "dark", weight: 600, want: 600},
        ]
    }

    function test_label_font_follows_the_theme(data) {
        const label = createTemporaryObject(labelComponent, testCase, {text: "Q7 中文", weight: data.weight, size: 12.5})
        Theme.mode = data.mode
        compare(label.font.weight, data.want)
        compare(label.font.family, "SpaceGrotesk")
        compare(label.lineHeight, Math.round(12.5 * 1.7))
        compare(label.color, Theme.colors.textPrimary)
    }

    function test_theme_change_reaches_the_dark_palette() {
        Theme.mode = "dark"
        verify(Theme.dark)
        tryCompare(Theme.colors, "background", Qt.color("#15181A"))
        compare(Theme.colors.isDark, true)
    }

    Component {
        id: controls
        Column {
            Q7Button { text: "保存" }
            Q7Button { text: "取消"; kind: "text" }
            Q7Button { text: "更多"; kind: "outlined" }
            Q7TextField { placeholderText: "名称" }
            LiquidToggle {}
            Q7Card { width: 100; height: 40 }
            Q7Divider { width: 100 }
        }
    }

    function test_controls_take_the_palette() {
        const column = createTemporaryObject(controls, testCase)
        verify(column)
        const filled = column.children[0]
        compare(filled.background.color, Theme.brand)
        compare(filled.tone, Qt.color("white"))
        compare(column.children[1].tone, Theme.colors.accent)
        compare(column.children[2].background.border.color, Theme.colors.lineStrong)
        compare(column.children[5].border.width, 0)
        Theme.mode = "dark"
        tryCompare(Theme.colors, "background", Qt.color("#15181A"))
        compare(column.children[5].border.width, 1)
        filled.enabled = false
        compare(filled.background.color, Theme.colors.line)
    }
}
