import QtQuick
import Olvane

// A primary or secondary button or a link of the card. Its ring shows
// whenever it holds the keyboard focus; while the card is busy a button is
// dimmed and keeps the default cursor (its click is still handed over: the
// panel decides what a click does).
Rectangle {
    id: button
    property var row
    property QtObject panelView
    property string fontFamily: ""
    readonly property bool isLink: row.kind === "Link"

    objectName: row.elementId
    activeFocusOnTab: true
    Focus.tabIndex: row.tabIndex >= 0 ? row.tabIndex : 0
    implicitWidth: label.implicitWidth + row.paddingLeft + row.paddingRight + 2 * row.borderWidth
    implicitHeight: label.implicitHeight + row.paddingTop + row.paddingBottom + 2 * row.borderWidth
    width: row.fullWidth && parent ? parent.width : implicitWidth
    height: implicitHeight
    radius: row.radius
    color: row.background !== "" ? row.background : "transparent"
    opacity: row.opacity
    border.width: row.borderWidth
    border.color: activeFocus ? row.focusBorderColour : (row.borderColour !== "" ? row.borderColour : "transparent")

    Text {
        id: label
        anchors.centerIn: parent
        text: button.row.text
        textFormat: Text.PlainText
        font.family: button.fontFamily
        font.pixelSize: button.row.fontSize > 0 ? button.row.fontSize : 15
        font.weight: button.row.fontWeight > 0 ? button.row.fontWeight : Font.Normal
        color: hover.hovered && button.row.hoverTextColour !== "" ? button.row.hoverTextColour
                                                                  : (button.row.textColour !== "" ? button.row.textColour : Theme.text)
    }

    HoverHandler {
        id: hover
        cursorShape: button.row.pointingHand ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        onTapped: button.panelView.activate(button.row.elementId)
    }
    Keys.onSpacePressed: button.panelView.activate(button.row.elementId)
    Keys.onReturnPressed: button.panelView.activate(button.row.elementId)
    Keys.onEnterPressed: button.panelView.activate(button.row.elementId)
}
