import QtQuick
import Olvane
import Olvane.Views
import "qrc:/olvane/views/qml"

// Four text fields as the tests drive them: plain, masked, placeholder only
// and one holding a line longer than its box.
Rectangle {
    required property QtObject windowKeys
    required property TextFieldView plainField
    required property TextFieldView maskedField
    required property TextFieldView placeholderField
    required property TextFieldView longField

    width: 360
    height: 244
    color: "#151820"
    KeyContext.name: "Library"
    KeyContext.target: windowKeys

    Column {
        x: 20
        y: 20
        width: 320
        spacing: 12
        TextFieldBox { objectName: "plain"; width: parent.width; view: plainField }
        TextFieldBox { objectName: "masked"; width: parent.width; view: maskedField }
        TextFieldBox { objectName: "placeholder"; width: parent.width; view: placeholderField }
        TextFieldBox { objectName: "long"; width: parent.width; view: longField }
    }
}
