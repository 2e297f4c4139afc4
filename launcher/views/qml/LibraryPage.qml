import QtQuick
import Olvane

// The library page below the header: the selected game's detail over its
// cover backdrop, and the shelf of every game's card. With no game selected
// the detail's place reads "No games yet.". Every text is plain text; long
// ones wrap inside their box and the detail scrolls.
Rectangle {
    id: page
    objectName: "library-page"
    required property QtObject pageView
    property string fontFamily: ""
    // The root view's covers (CoverSource): with them the cards and the
    // backdrop draw the painted cover box; a plain box stands in without.
    property QtObject covers: null
    property Component coverBox: covers !== null ? gameCover : null
    Component {
        id: gameCover
        GameCover {}
    }
    readonly property bool rings: pageView.focusRings
    // The view's scroll handle of the shelf (a ScrollHandle): the keyboard's
    // selection asks it to bring a card into view.
    property QtObject shelfScroll: null

    color: Theme.page

    // The backdrop: the selected game's cover under a dimming wash and two
    // gradients that darken it towards the text (left) and the shelf (bottom).
    Item {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        visible: page.pageView.hasDetail
        clip: true
        Loader {
            anchors.fill: parent
            active: page.coverBox !== null && page.pageView.hasDetail
            sourceComponent: page.coverBox
            property var cardRow: ({ gameId: page.pageView.gameId, name: page.pageView.name,
                                     cover: page.pageView.cover, selected: false })
            property int letterSize: 120
            property QtObject covers: page.covers
            property bool framed: false
            property string fontFamily: page.fontFamily
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.backdropWash
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.18; color: Theme.backdropSide }
                GradientStop { position: 0.78; color: Theme.backdropClear }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0.30; color: Theme.backdropClear }
                GradientStop { position: 0.82; color: Theme.page }
            }
        }
    }

    Flickable {
        id: detail
        objectName: "detail"
        visible: page.pageView.hasDetail
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: shelfSection.top
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        // At least the scroller's height, so that the content packs at the
        // bottom above the shelf.
        contentHeight: Math.max(height, content.height + 40 + 18)

        Column {
            id: content
            objectName: "detail-content"
            x: Theme.pageMargin
            y: detail.contentHeight - 18 - height
            width: Math.max(0, detail.width - 2 * Theme.pageMargin)
            spacing: 0

            Text {
                id: title
                objectName: "detail-title"
                width: parent.width
                text: page.pageView.name
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.family: page.fontFamily
                font.pixelSize: 46
                font.weight: 700
                lineHeightMode: Text.FixedHeight
                lineHeight: 46 * 1.1
                color: Theme.text
            }
            Text {
                id: tagline
                objectName: "detail-tagline"
                visible: page.pageView.tagline !== ""
                width: parent.width
                topPadding: 8
                text: page.pageView.tagline
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.family: page.fontFamily
                font.pixelSize: 18
                color: Theme.body
            }

            // The status row: the waitlist block, the primary button with
            // the status line, or the status pill.
            Item {
                id: statusWrapper
                objectName: "status-row"
                width: parent.width
                height: 26 + (block.visible ? block.height : primaryRow.visible ? primaryRow.height : pill.height)

                Column {
                    id: block
                    objectName: "waitlist-block"
                    visible: page.pageView.statusKind === "waitlist"
                    y: 26
                    width: parent.width
                    spacing: 16
                    Item {
                        width: parent.width
                        height: Math.max(place.visible ? place.height : 0, line.height)
                        Text {
                            id: place
                            objectName: "waitlist-place"
                            visible: page.pageView.hasBigText
                            y: (parent.height - height) / 2
                            text: page.pageView.bigText
                            textFormat: Text.PlainText
                            font.family: page.fontFamily
                            font.pixelSize: 34
                            font.weight: 700
                            color: Theme.accent
                        }
                        Text {
                            id: line
                            objectName: "waitlist-line"
                            x: place.visible ? place.width + 12 : 0
                            y: (parent.height - height) / 2
                            width: Math.max(0, parent.width - x)
                            text: page.pageView.blockLine
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font.family: page.fontFamily
                            font.pixelSize: 17
                            color: Theme.body
                        }
                    }
                    Flow {
                        visible: page.pageView.blockButtons.count > 0
                        width: parent.width
                        spacing: 12
                        Repeater {
                            model: page.pageView.blockButtons
                            delegate: ActionButton {
                                pageView: page.pageView
                                fontFamily: page.fontFamily
                                focusRings: page.rings
                            }
                        }
                    }
                }

                Item {
                    id: primaryRow
                    objectName: "primary-row"
                    visible: page.pageView.statusKind === "primary"
                    y: 26
                    width: parent.width
                    height: Math.max(primaryButtons.height, statusLine.height)
                    Row {
                        id: primaryButtons
                        y: (parent.height - height) / 2
                        Repeater {
                            model: page.pageView.primaryButtons
                            delegate: ActionButton {
                                pageView: page.pageView
                                fontFamily: page.fontFamily
                                focusRings: page.rings
                            }
                        }
                    }
                    Text {
                        id: statusLine
                        objectName: "status-line"
                        x: primaryButtons.width > 0 ? primaryButtons.width + 18 : 0
                        y: (parent.height - height) / 2
                        width: Math.max(0, parent.width - x)
                        text: page.pageView.statusText
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.family: page.fontFamily
                        font.pixelSize: 15
                        color: Theme.body
                    }
                }

                Rectangle {
                    id: pill
                    objectName: "status-pill"
                    visible: page.pageView.statusKind === "pill"
                    y: 26
                    width: Math.min(parent.width, pillText.implicitWidth + 2 * 18 + 2)
                    height: pillText.height + 2 * 10 + 2
                    radius: Math.min(height / 2, 9999)
                    color: Theme.statusPill
                    border.width: 1
                    border.color: Theme.rule
                    Text {
                        id: pillText
                        objectName: "status-pill-text"
                        x: 19
                        y: 11
                        width: Math.max(0, pill.width - 2 * 18 - 2)
                        text: page.pageView.statusText
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.family: page.fontFamily
                        font.pixelSize: 15
                        color: Theme.body
                    }
                }
            }

            // The job's progress: a 6 px track of at most 420 px.
            Item {
                visible: page.pageView.busy
                width: parent.width
                height: 14 + 6
                Rectangle {
                    id: track
                    objectName: "progress-track"
                    y: 14
                    width: Math.min(420, parent.width)
                    height: 6
                    radius: 3
                    color: Theme.darkGlass
                    clip: true
                    Rectangle {
                        objectName: "progress-fill"
                        height: parent.height
                        width: parent.width * Math.max(0, Math.min(1, page.pageView.progress))
                        radius: 3
                        color: Theme.accent
                    }
                }
            }

            Text {
                objectName: "detail-notice"
                visible: page.pageView.hasNotice
                width: parent.width
                topPadding: 14
                text: page.pageView.notice
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.family: page.fontFamily
                font.pixelSize: 15
                color: Theme.failure
            }

            Item {
                visible: page.pageView.secondaryButtons.count > 0
                width: parent.width
                height: 18 + secondaryRow.height
                Flow {
                    id: secondaryRow
                    objectName: "secondary-row"
                    y: 18
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: page.pageView.secondaryButtons
                        delegate: ActionButton {
                            pageView: page.pageView
                            fontFamily: page.fontFamily
                            focusRings: page.rings
                        }
                    }
                }
            }

            Repeater {
                model: page.pageView.paragraphs
                delegate: Text {
                    required property var row
                    width: Math.min(560, content.width)
                    topPadding: 18
                    text: row.text
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.family: page.fontFamily
                    font.pixelSize: 15
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 15 * 1.6
                    color: Theme.body
                }
            }
        }
    }

    Item {
        id: empty
        objectName: "no-games"
        visible: !page.pageView.hasDetail
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: shelfSection.top
        clip: true
        Text {
            x: Theme.pageMargin
            y: Theme.pageMargin
            width: Math.max(0, parent.width - 2 * Theme.pageMargin)
            text: "No games yet."
            textFormat: Text.PlainText
            font.family: page.fontFamily
            font.pixelSize: 15
            color: Theme.muted
        }
    }

    // The shelf: "ALL GAMES", the count and a rule, over the cards. It sits
    // on whole pixels (at least 22 above the bottom): a card's cover height
    // is fractional, and the software scene graph loses the 1 px rule at a
    // fractional position once the backdrop under it is painted again.
    Item {
        id: shelfSection
        objectName: "shelf-section"
        anchors.left: parent.left
        anchors.right: parent.right
        y: Math.floor(parent.height - height)
        height: 10 + heading.height + 12 + shelf.height + 22

        Item {
            id: heading
            x: Theme.pageMargin
            y: 10
            width: Math.max(0, parent.width - 2 * Theme.pageMargin)
            height: Math.max(allGames.height, count.height)
            Text {
                id: allGames
                objectName: "shelf-heading"
                text: "ALL GAMES"
                textFormat: Text.PlainText
                font.family: page.fontFamily
                font.pixelSize: 12
                font.weight: 700
                color: Theme.muted
            }
            Text {
                id: count
                objectName: "shelf-count"
                x: allGames.width + 8
                text: page.pageView.countText
                textFormat: Text.PlainText
                font.family: page.fontFamily
                font.pixelSize: 12
                font.weight: 400
                color: Theme.muted
            }
            Rectangle {
                objectName: "shelf-rule"
                x: count.x + count.width + 8 + 6
                y: Math.round((parent.height - 1) / 2)
                width: Math.max(0, parent.width - x)
                height: 1
                color: Theme.rule
            }
        }

        ListView {
            id: shelf
            objectName: "shelf"
            x: Theme.pageMargin
            y: heading.y + heading.height + 12
            width: Math.max(0, parent.width - 2 * Theme.pageMargin)
            height: page.pageView.coverHeight + 8 + cardText.height
            orientation: ListView.Horizontal
            spacing: Theme.shelfGap
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: page.pageView.cards
            delegate: GameCard {
                pageView: page.pageView
                fontFamily: page.fontFamily
                cardWidth: page.pageView.cardWidth
                coverHeight: page.pageView.coverHeight
                coverBox: page.coverBox
                covers: page.covers
            }
            Connections {
                target: page.pageView
                function onScrollToCardRequested(index) { shelf.positionViewAtIndex(index, ListView.Contain) }
            }
            // A request is carried out after the shelf's next layout, so a
            // card that the same render adds is there to be scrolled to.
            Connections {
                target: page.shelfScroll
                function onRequested() { Qt.callLater(shelf.takeScrollRequest) }
            }
            function takeScrollRequest() {
                if (page.shelfScroll === null) return
                const index = page.shelfScroll.take()
                if (index >= 0) shelf.positionViewAtIndex(index, ListView.Contain)
            }
            // The cards that fit are made now rather than at the first
            // frame's layout, so that their covers are asked for (and
            // decoded) before the page is first drawn.
            Component.onCompleted: {
                forceLayout()
                takeScrollRequest()
            }
        }
    }

    // The height of a card's two text lines, for the shelf's own height.
    Column {
        id: cardText
        visible: false
        spacing: 2
        Text { text: "Ag"; font.family: page.fontFamily; font.pixelSize: 14; font.weight: 600 }
        Text { text: "Ag"; height: Math.max(16, implicitHeight); font.family: page.fontFamily; font.pixelSize: 12 }
    }
}
