import QtQuick
import Olvane
import Olvane.Views

// The cover box in a card's or the backdrop's slot: the slot (a Loader)
// carries the row (`cardRow`: name, cover, selected), the letter size, the
// view's covers and whether the box is framed (a card: radius 10, a 2 px
// border, gold when selected). The picture and the letter come from the
// covers (CoverSource); asking again at each change of its revision is what
// picks up a picture once loaded and retries a failed one.
CoverBox {
    id: box
    objectName: !framed ? "backdrop-cover" : row ? "cover-" + row.gameId : "cover"
    readonly property Item slot: parent
    readonly property var row: slot ? slot.cardRow : null
    readonly property QtObject covers: slot ? slot.covers : null
    readonly property bool framed: slot ? slot.framed : false

    anchors.fill: parent
    letterSize: slot ? slot.letterSize : 22
    fontFamily: slot && slot.fontFamily !== undefined ? slot.fontFamily : ""
    letter: covers && row ? covers.letter(row.name) : ""
    cover: covers && row && row.cover ? (covers.revision, covers.cover(row.cover)) : null
    radius: framed ? Theme.cardRadius : 0
    borderWidth: framed ? Theme.cardFrameWidth : 0
    borderColor: row && row.selected ? Theme.accent : Theme.cardFrame
}
