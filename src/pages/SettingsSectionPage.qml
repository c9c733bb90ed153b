import QtQuick
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Q7

// A section of the settings: the page bar with a back arrow and the title,
// then its groups in a centred scrolling column at most 760 wide. While the
// last change could not be saved, a card at the page's foot says so,
// wherever the page is scrolled to.
Item {
    id: page

    property string title
    // The settings state object, for the unsaved-change line.
    property var settings: null
    default property alias groups: column.data
    signal back()

    function scrollToEnd() {
        const flick = scroll.contentItem as Flickable
        flick.contentY = Math.max(0, flick.contentHeight - scroll.height)
    }

    Basic.ScrollView {
        id: scroll
        anchors.fill: parent
        anchors.topMargin: bar.height
        contentWidth: availableWidth
        Basic.ScrollBar.vertical: Q7ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(760, scroll.availableWidth - 32)
            x: (scroll.availableWidth - width) / 2
            spacing: 8
            Item { Layout.preferredHeight: 8 }
        }
    }

    UnsavedNotice {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        settings: page.settings
    }

    PageBar {
        id: bar
        width: parent.width
        title: page.title
        onBackClicked: page.back()
    }
}
