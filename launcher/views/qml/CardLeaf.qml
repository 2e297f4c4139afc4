import QtQuick

// One element inside a container of the card, or a single element at the
// card's top level. `availableWidth` is the width its container gives it.
Loader {
    id: leaf
    property var row
    property QtObject panelView
    property string fontFamily: ""
    property real availableWidth: 0

    sourceComponent: {
        switch (row.kind) {
        case "PrimaryButton":
        case "SecondaryButton":
        case "Link":
            return buttonComponent
        case "Field":
            return fieldComponent
        case "Rule":
            return ruleComponent
        default:
            return textComponent
        }
    }

    Component {
        id: buttonComponent
        CardButton {
            row: leaf.row
            panelView: leaf.panelView
            fontFamily: leaf.fontFamily
            width: leaf.row.fullWidth ? leaf.availableWidth : implicitWidth
        }
    }
    Component {
        id: fieldComponent
        CardField {
            width: leaf.availableWidth
            row: leaf.row
            panelView: leaf.panelView
            fontFamily: leaf.fontFamily
        }
    }
    Component {
        id: ruleComponent
        Rectangle {
            width: leaf.availableWidth
            height: 1
            color: leaf.row.background
        }
    }
    Component {
        id: textComponent
        CardText {
            row: leaf.row
            fontFamily: leaf.fontFamily
            wrap: leaf.row.wraps
            width: wrap ? leaf.availableWidth : implicitWidth
        }
    }
}
