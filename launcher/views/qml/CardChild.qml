import QtQuick

// One child of the card: a text, a labelled field, a column of buttons, the
// "or" divider, the links row or a single button or link. The containers
// draw their own keyed lists, so a button or field that stays keeps its item.
Item {
    id: child
    property var row
    property QtObject childModel
    property QtObject panelView
    property string fontFamily: ""

    objectName: row.elementId !== "" ? row.elementId + "-box" : "box-" + row.kind
    implicitHeight: row.marginTop + (body.item ? body.item.height : 0)
    height: implicitHeight

    Loader {
        id: body
        y: child.row.marginTop
        // The element's own layout: a column of its children, a row of
        // them centred across (the "or" divider), a row with two ends (the
        // links), or a single element (a text, a field, a button).
        sourceComponent: {
            switch (child.row.layout) {
            case "column":
                return columnComponent
            case "row":
                return dividerComponent
            case "space-between":
                return linksComponent
            default:
                return leafComponent
            }
        }
    }

    Component {
        id: leafComponent
        CardLeaf {
            row: child.row
            panelView: child.panelView
            fontFamily: child.fontFamily
            availableWidth: child.width
        }
    }

    Component {
        id: columnComponent
        Column {
            width: child.width
            spacing: child.row.gap
            Repeater {
                model: child.childModel
                delegate: CardLeaf {
                    row: model.row
                    panelView: child.panelView
                    fontFamily: child.fontFamily
                    availableWidth: child.width
                }
            }
        }
    }

    Component {
        id: dividerComponent
        Item {
            id: divider
            width: child.width
            height: Math.max(orMetrics.height, 1)
            readonly property string middle: child.childModel && child.childModel.count > 1 ? child.childModel.get(1).text : ""
            readonly property real ruleWidth: Math.max(0, (width - orMetrics.width - 2 * child.row.gap) / 2)
            TextMetrics {
                id: orMetrics
                text: divider.middle
                font.family: child.fontFamily
                font.pixelSize: child.row.fontSize
            }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: child.row.gap
                Repeater {
                    model: child.childModel
                    delegate: CardLeaf {
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        row: {
                            // The divider's text takes the divider's size and colour.
                            var values = Object.assign({}, model.row)
                            if (values.kind === "Text") {
                                values.fontSize = child.row.fontSize
                                values.textColour = child.row.textColour
                            }
                            return values
                        }
                        panelView: child.panelView
                        fontFamily: child.fontFamily
                        availableWidth: divider.ruleWidth
                    }
                }
            }
        }
    }

    Component {
        id: linksComponent
        Item {
            id: links
            width: child.width
            height: childrenRect.height
            // Two links at the row's two ends.
            Repeater {
                model: child.childModel
                delegate: CardLeaf {
                    x: index === 0 ? 0 : links.width - width
                    row: model.row
                    panelView: child.panelView
                    fontFamily: child.fontFamily
                }
            }
        }
    }
}
