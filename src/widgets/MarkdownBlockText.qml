import QtQuick
import Q7

// One block's inline text: read-only, selectable, formatted runs written
// straight into the document (never parsed as markup). Links are coloured
// runs without a target, so nothing here can open anything.
TextEdit {
    id: edit

    property alias source: spans.text
    property real size: 15.5
    property real lineHeightFactor: 1.7
    property real fixedWeight: 0
    property real tracking: 0
    property color baseColor: Theme.colors.textPrimary

    readOnly: true
    selectByMouse: true
    persistentSelection: false
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    selectionColor: Theme.colors.accentSoft
    selectedTextColor: Theme.colors.textPrimary
    activeFocusOnPress: true

    // Filled once this item is complete, so the runs are laid out once, at
    // the item's own width.
    Component.onCompleted: spans.start()

    MarkdownSpans {
        id: spans
        document: edit.textDocument
        size: edit.size
        lineHeight: edit.lineHeightFactor
        weight: edit.fixedWeight
        tracking: edit.tracking
        // Read the palette so a theme change restyles the runs.
        color: Theme.colors.isDark, edit.baseColor
    }
}
