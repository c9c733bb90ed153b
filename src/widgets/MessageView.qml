import QtQuick
import Q7

// One chat item, drawn by the view of its kind; an unknown kind draws
// nothing. `row` holds the row's roles of the chat items as properties.
Item {
    id: view

    property string kind
    property var row: ({})
    property var openFile: null
    property var openTool: null
    property var toast: null

    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0

    Loader {
        id: loader
        width: view.width
        sourceComponent: view.kind === "user" ? userView
                       : view.kind === "assistant" ? assistantView
                       : view.kind === "report" ? reportView
                       : view.kind === "queue" ? queueView
                       : null
    }

    Component {
        id: userView
        UserBlock {
            // qmllint disable unqualified
            width: view.width
            text: view.row.text || ""
            images: view.row.images || []
            attachments: view.row.attachments || []
            openFile: view.openFile
            // qmllint enable unqualified
        }
    }

    Component {
        id: assistantView
        AssistantBlock {
            // qmllint disable unqualified
            width: view.width
            answerText: view.row.answerText || null
            reasoningText: view.row.reasoningText || null
            streaming: view.row.streaming === true
            fromReminder: view.row.fromReminder === true
            traceRows: view.row.traceRows || null
            files: view.row.files || []
            layout: view.row.layout || ({})
            openFile: view.openFile
            openTool: view.openTool
            toast: view.toast
            // qmllint enable unqualified
        }
    }

    Component {
        id: reportView
        UnattendedReportCard {
            width: view.width // qmllint disable unqualified
            report: view.row.report || ({}) // qmllint disable unqualified
        }
    }

    Component {
        id: queueView
        UnattendedQueueSummaryCard {
            width: view.width // qmllint disable unqualified
            queue: view.row.queue || ({}) // qmllint disable unqualified
        }
    }
}
