import QtQuick
import Olvane

// One action button of the game detail, drawn in the look its row carries
// (accent, quiet, secondary or the inert "Playing" pill). A pressable button
// is a ButtonBase: a Tab stop at its position with the 2 px ring while it
// holds the focus and the window shows rings; a tap, Space or Enter press
// it. The inert pill is no stop and ignores presses.
ButtonBase {
    id: button
    required property var row
    property QtObject pageView
    property string fontFamily: ""
    readonly property bool hovered: row.pointer && hover.hovered
    // The look's own border, or the base's transparent 2 px one.
    readonly property real edge: row.borderWidth > 0 ? row.borderWidth : (row.focusable ? 2 : 0)

    objectName: row.elementId
    tabIndex: row.position
    Focus.tabStop: row.focusable
    // The button that takes the focus when the focused one goes away.
    Focus.handle: pageView && row.elementId === pageView.focusTarget ? pageView.replacementFocus : null
    implicitWidth: Math.max(row.minWidth, label.implicitWidth + 2 * row.paddingHorizontal + 2 * edge)
    implicitHeight: label.implicitHeight + 2 * row.paddingVertical + 2 * edge
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: hovered ? row.hoverBackground : row.background
    border.width: edge
    border.color: activeFocus && focusRings ? Theme.focusRing : (hovered ? row.hoverBorderColour : row.borderColour)

    onClicked: if (row.pointer) pageView.actionClicked(row.gameId, row.action)

    Text {
        id: label
        objectName: button.row.elementId + "-label"
        anchors.centerIn: parent
        text: button.row.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: button.fontFamily
        font.pixelSize: button.row.fontSize
        font.weight: button.row.fontWeight
        color: button.hovered ? button.row.hoverTextColour : button.row.textColour
    }

    HoverHandler {
        id: hover
        enabled: button.row.pointer
        cursorShape: Qt.PointingHandCursor
    }
}
