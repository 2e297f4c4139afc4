import QtQuick

// The slot of one of the panel's text fields: the field's item lives here as
// long as its row does, so its text, selection and focus survive renders.
FocusScope {
    id: slot
    property var row
    property QtObject panelView
    property string fontFamily: ""

    objectName: "field-" + row.field
    implicitHeight: 44
    height: implicitHeight

    TextFieldItem {
        id: input
        objectName: slot.row.field
        anchors.fill: parent
        panelView: slot.panelView
        which: slot.row.field
        fontFamily: slot.fontFamily
        focus: true
        Component.onCompleted: slot.panelView.registerFocusItem(slot.row.field, input)
    }
}
