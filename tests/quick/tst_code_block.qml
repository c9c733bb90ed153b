import QtQuick
import QtTest
import Q7

TestCase {
    id: testCase
    name: "CodeBlock"
    width: 500
    height: 300
    when: windowShown
    visible: true

    Component {
        id: blockComponent
        CodeBlock { width: 460 }
    }

    function findByName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function test_copy_writes_the_code_and_shows_copied_for_a_moment() {
        const block = createTemporaryObject(blockComponent, testCase, {code: "print(1)\n  x = 2", language: ""})
        const copy = findByName(block, "copyCode")
        verify(copy)
        compare(copy.Accessible.name, "复制代码")
        mouseClick(copy)
        verify(block.copied)
        compare(ClipboardText.text(), "print(1)\n  x = 2")
        compare(copy.Accessible.name, "已复制")
        // A second copy restarts the reset instead of stacking timers.
        mouseClick(copy)
        tryCompare(block, "copied", false, 5000)
    }

    function test_the_header_names_the_fence_language_or_says_code() {
        const named = createTemporaryObject(blockComponent, testCase, {code: "x", language: "python"})
        compare(findByName(named, "codeLanguage").text, "python")
        const bare = createTemporaryObject(blockComponent, testCase, {code: "x", language: ""})
        compare(findByName(bare, "codeLanguage").text, "代码")
    }

    function test_code_is_never_wrapped_or_styled() {
        const block = createTemporaryObject(blockComponent, testCase,
                                            {code: "<b>not bold</b> " + "x".repeat(300), language: "html"})
        const lines = findByName(block, "codeText")
        tryVerify(() => lines.itemAt(0) !== null)
        const code = lines.itemAt(0)
        compare(code.textFormat, TextEdit.PlainText)
        compare(code.wrapMode, TextEdit.NoWrap)
        verify(lines.implicitWidth > block.width)
        compare(code.text.indexOf("<b>"), 0)
    }

    function test_a_streaming_fence_appends_to_its_last_piece() {
        const block = createTemporaryObject(blockComponent, testCase, {code: "a = 1\nb", language: "py"})
        const lines = findByName(block, "codeText")
        tryVerify(() => lines.itemAt(0) !== null)
        const piece = lines.itemAt(0)
        block.code = "a = 1\nb = 2\nc"
        tryCompare(piece, "text", "a = 1\nb = 2\nc")
        compare(lines.itemAt(0), piece, "the piece keeps its item")
    }

    function test_tall_code_scrolls_beyond_360() {
        const lines = []
        for (let i = 0; i < 80; ++i)
            lines.push("line " + i)
        const block = createTemporaryObject(blockComponent, testCase, {code: lines.join("\n")})
        verify(block.height <= 360 + 34 + 1 + 2 + 1)
    }
}
