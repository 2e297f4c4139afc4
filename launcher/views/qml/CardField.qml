import QtQuick
import Olvane.Views

// The slot of one of the panel's text fields. The field's box lives as long
// as its row does, so its text, selection and focus survive renders.
Item {
    id: slot
    property var row
    property QtObject panelView
    property string fontFamily: ""

    objectName: "field-" + row.field
    implicitHeight: box.implicitHeight
    height: implicitHeight

    TextFieldBox {
        id: box
        width: slot.width
        view: slot.panelView ? slot.panelView.fieldView(slot.row.field) : null
        font.family: slot.fontFamily
        font.pixelSize: 15
        Component.onCompleted: {
            box.input.objectName = slot.row.field
            slot.panelView.registerFocusItem(slot.row.field, box.input)
        }
    }
}
