import QtQuick

// Stand-in for the text input item until it joins the card: draws the
// field's text (bullets when masked) or its placeholder.
Rectangle {
    id: field
    property QtObject panelView
    property string which: ""
    property string fontFamily: ""

    activeFocusOnTab: true
    radius: 10
    color: "#0E1014"
    border.width: 1
    border.color: activeFocus ? "#F2C46D" : "#262B36"

    Text {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        font.family: field.fontFamily
        font.pixelSize: 15
        color: "#9A9EA8"
        text: field.panelView ? field.panelView.fieldPlaceholder(field.which) : ""
    }
}
