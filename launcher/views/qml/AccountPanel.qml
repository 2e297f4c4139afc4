import QtQuick
import Olvane

// The sign-in card: layout and styling only. Every element comes from the
// panel view's keyed lists; every click goes back to it by element id.
Item {
    id: outer
    objectName: "account-panel"

    required property QtObject panelView
    property string fontFamily: ""

    // The panel's own focus target: the card's outer box.
    activeFocusOnTab: false
    // Up and Down inside the card do nothing (account::Ignore).
    KeyContext.name: "Account"
    KeyContext.target: outer.panelView
    Component.onCompleted: panelView.registerFocusItem("panel", outer)
    Component.onDestruction: if (panelView) panelView.registerFocusItem("panel", null)

    Rectangle {
        id: card
        objectName: "account-card"
        // Whole pixels, so that the 1 px border lands on a pixel row.
        x: Math.round((outer.width - width) / 2)
        y: Math.round((outer.height - height) / 2)
        width: 420
        height: Math.ceil(Math.min(column.implicitHeight + 2 * 32 + 2, outer.height - 2 * 24))
        radius: 16
        color: Theme.raised
        border.width: 1
        border.color: Theme.rule
        clip: true

        Flickable {
            id: scroller
            anchors.fill: parent
            anchors.margins: 1 + 32
            contentWidth: width
            contentHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            // The element that takes the keyboard focus scrolls into view,
            // with the least scrolling.
            function reveal(item) {
                if (!item || !column.contains(item.mapToItem(column, 1, 1)))
                    return
                const top = item.mapToItem(column, 0, 0).y
                const bottom = top + item.height
                if (top < contentY)
                    contentY = Math.max(0, top)
                else if (bottom > contentY + height)
                    contentY = Math.min(contentHeight - height, bottom - height)
            }
            Connections {
                target: outer.Window.window
                function onActiveFocusItemChanged() { scroller.reveal(outer.Window.activeFocusItem) }
            }

            Column {
                id: column
                width: scroller.width
                spacing: 14

                Repeater {
                    model: outer.panelView.children
                    delegate: CardChild {
                        width: column.width
                        row: model.row
                        childModel: model.children
                        panelView: outer.panelView
                        fontFamily: outer.fontFamily
                    }
                }
            }
        }
    }
}
