import QtQuick
import Olvane

// The base of every keyboard-reachable button of the root view and the
// library page: a stop of the Tab order with its tab index, and a 2 px
// border that is transparent, turning #ECE9E4 while the button holds the
// keyboard focus and focus rings are on (the border keeps the size the same
// either way). A tap, and Space or Enter while focused, emit clicked().
// The caller gives the id (objectName), size, padding, radius, colours,
// cursor, hover look and label.
Rectangle {
    id: base

    property bool focusRings: false
    property int tabIndex: 0
    signal clicked()

    Focus.tabStop: true
    Focus.tabIndex: base.tabIndex
    activeFocusOnTab: false
    border.width: Theme.focusRingWidth
    border.color: base.focusRings && base.activeFocus ? Theme.focusRing : "transparent"

    Keys.onSpacePressed: (event) => { event.accepted = true; base.clicked() }
    Keys.onReturnPressed: (event) => { event.accepted = true; base.clicked() }
    Keys.onEnterPressed: (event) => { event.accepted = true; base.clicked() }

    TapHandler {
        onTapped: base.clicked()
    }
}
