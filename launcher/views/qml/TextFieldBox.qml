import QtQuick
import Olvane
import Olvane.Views

// One single-line text field over a TextFieldView: the 44 px box with its
// 1 px border (accent while focused), the focusable item that takes keys,
// the mouse and the input method, and inside the padding the painted line.
// The font and the text colour come from the parent's text style.
Rectangle {
    id: box

    property TextFieldView view
    property font font: Qt.font({ pixelSize: 15 })
    property color textColour: Theme.text
    readonly property bool focused: input.activeFocus
    readonly property alias input: input

    implicitWidth: 240
    implicitHeight: 44
    radius: 8
    color: Theme.page
    border.width: 1
    border.color: input.activeFocus ? Theme.accent : Theme.rule
    clip: true

    TextFieldInput {
        id: input
        objectName: "input"
        anchors.fill: parent
        view: box.view
        element: line
        // The field's own focus handle (the item itself is a Tab stop).
        Focus.handle: box.view ? box.view.focusHandle : null

        // Screen readers learn that a masked field is a password edit, and
        // never its content.
        Accessible.role: Accessible.EditableText
        Accessible.name: box.view ? box.view.placeholder : ""
        Accessible.passwordEdit: box.view ? box.view.masked : false
        Accessible.focusable: true

        TextElement {
            id: line
            objectName: "line"
            // 1 px border and the padding: 10 px above and below, 12 px left and right.
            x: 13
            y: 11
            width: Math.max(parent.width - 26, 0)
            height: 22
            view: box.view
            font: box.font
            color: box.textColour
            focused: input.activeFocus
        }
    }
}
