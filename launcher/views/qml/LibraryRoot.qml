import QtQuick
import Olvane
import Olvane.Views

// The main window's root: the key context "Library" whose six window actions
// the view takes, the focus handle put on the root when the window opens,
// and the header and body of Root.qml.
Root {
    id: main
    required property LibraryView view

    rootView: main.view.rootFrame
    focusRings: main.view.focusRings
    KeyContext.name: "Library"
    KeyContext.target: main.view
    Focus.handle: main.view.focusHandle
    libraryPage: Component {
        LibraryPage {
            pageView: main.view.libraryPage
            fontFamily: main.view.rootFrame.fontFamily
            shelfScroll: main.view.shelfScroll
            covers: main.view.covers
        }
    }
}
