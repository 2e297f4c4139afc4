import QtQuick
import Olvane

// A text of the card, always plain text (never markup), wrapping inside its
// box unless told otherwise.
Text {
    property var row
    property string fontFamily: ""
    property bool wrap: true

    objectName: row.elementId !== "" ? row.elementId : ""
    text: row.text
    textFormat: Text.PlainText
    color: row.textColour !== "" ? row.textColour : Theme.text
    font.family: fontFamily
    font.pixelSize: row.fontSize > 0 ? row.fontSize : 15
    font.weight: row.fontWeight > 0 ? row.fontWeight : Font.Normal
    lineHeightMode: Text.ProportionalHeight
    lineHeight: row.lineHeight > 0 ? row.lineHeight : 1.0
    wrapMode: wrap ? Text.Wrap : Text.NoWrap
}
