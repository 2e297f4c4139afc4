import QtQuick
import Olvane

// The root box of the main window: the header above the body, which is the
// sign-in card while signed out and the library page while signed in.
Rectangle {
    id: root
    objectName: "root"
    required property QtObject rootView
    // The library page, drawn while signed in.
    property Component libraryPage: null
    property bool focusRings: false

    color: Theme.page
    focus: true

    Header {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        rootView: root.rootView
        focusRings: root.focusRings
    }

    Item {
        id: body
        objectName: "body"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Loader {
            id: card
            anchors.fill: parent
            active: root.rootView.accountPanel !== null && !root.rootView.signedIn
            sourceComponent: AccountPanel {
                panelView: root.rootView.accountPanel
                fontFamily: root.rootView.fontFamily
            }
        }
        Loader {
            id: page
            objectName: "library-page-slot"
            anchors.fill: parent
            active: root.rootView.signedIn
            sourceComponent: root.libraryPage
        }
    }
}
