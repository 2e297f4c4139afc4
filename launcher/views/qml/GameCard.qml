import QtQuick
import Olvane

// One card of the shelf: the cover box, the game's name and its caption.
// The cover box is the painted item the page is given (`coverBox`); until
// one is given a plain box of the same size and border stands in.
Item {
    id: card
    required property var row
    property QtObject pageView
    property string fontFamily: ""
    property real cardWidth: Theme.cardMinWidth
    property real coverHeight: Theme.cardMinWidth * Theme.coverAspect
    property Component coverBox: null
    property QtObject covers: null

    objectName: row.elementId
    width: cardWidth
    height: column.implicitHeight
    opacity: row.selected || hover.hovered ? 1.0 : 0.72

    Column {
        id: column
        width: parent.width
        spacing: 8

        Item {
            id: coverSlot
            objectName: card.row.elementId + "-cover"
            width: card.cardWidth
            height: card.coverHeight
            Loader {
                anchors.fill: parent
                active: card.coverBox !== null
                sourceComponent: card.coverBox
                property var cardRow: card.row
                property int letterSize: 22
                property QtObject covers: card.covers
                property bool framed: true
                property string fontFamily: card.fontFamily
            }
            Rectangle {
                anchors.fill: parent
                visible: card.coverBox === null
                radius: Theme.cardRadius
                color: Theme.coverTo
                border.width: Theme.cardFrameWidth
                border.color: card.row.selected ? Theme.accent : Theme.cardFrame
            }
        }
        // The caption sits 2 px below the name: the column's gap less 6.
        Column {
            width: card.cardWidth
            spacing: 2
            Text {
                id: name
                objectName: card.row.elementId + "-name"
                width: card.cardWidth
                text: card.row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: card.fontFamily
                font.pixelSize: 14
                font.weight: 600
                color: Theme.text
            }
            Text {
                id: caption
                objectName: card.row.elementId + "-caption"
                width: card.cardWidth
                height: Math.max(16, implicitHeight)
                text: card.row.caption
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: card.fontFamily
                font.pixelSize: 12
                color: card.row.captionColour
            }
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: card.pageView.cardClicked(card.row.gameId)
    }
}
