import QtQuick
import Olvane
import Olvane.Views

// The 52 px header: the wordmark, a spacer, then (each while it applies) the
// notice, the launcher update button and the account area.
Rectangle {
    id: header
    objectName: "header"
    required property QtObject rootView
    property bool focusRings: false

    height: 52
    color: Theme.raised

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.rule
    }

    Wordmark {
        id: wordmark
        objectName: "wordmark"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 76.51508
        height: 22
        color: Theme.white
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16
        // What is left between the wordmark and the right padding.
        readonly property real room: header.width - 2 * 20 - wordmark.width - 16

        Text {
            id: notice
            objectName: "notice"
            visible: header.rootView.hasNotice
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, trailing.room - (restart.visible ? restart.width + 16 : 0)
                                                   - (account.visible ? account.width + 16 : 0)))
            text: header.rootView.notice
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: header.rootView.fontFamily
            font.pixelSize: 13
            color: Theme.muted
        }

        ButtonBase {
            id: restart
            objectName: "restart"
            visible: header.rootView.hasRestart
            anchors.verticalCenter: parent.verticalCenter
            focusRings: header.focusRings
            tabIndex: 0
            implicitWidth: restartText.implicitWidth + 2 * 12 + 4
            implicitHeight: restartText.implicitHeight + 2 * 5 + 4
            width: implicitWidth
            height: implicitHeight
            radius: height / 2
            color: Theme.accent
            onClicked: header.rootView.restartClicked()
            Text {
                id: restartText
                anchors.centerIn: parent
                text: header.rootView.restartLabel
                textFormat: Text.PlainText
                font.family: header.rootView.fontFamily
                font.pixelSize: 15
                font.weight: 600
                color: Theme.onAccent
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        Row {
            id: account
            objectName: "account-area"
            visible: header.rootView.hasAccount
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Rectangle {
                objectName: "account-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: Theme.positive
            }
            Text {
                id: label
                objectName: "account-label"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 240)
                text: header.rootView.accountLabel
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                elide: Text.ElideRight
                clip: true
                font.family: header.rootView.fontFamily
                font.pixelSize: 13
                color: Theme.text
            }
            ButtonBase {
                id: signOut
                objectName: "sign-out"
                anchors.verticalCenter: parent.verticalCenter
                focusRings: header.focusRings
                tabIndex: 0
                implicitWidth: signOutText.implicitWidth + 2 * 2 + 4
                implicitHeight: signOutText.implicitHeight + 4
                width: implicitWidth
                height: implicitHeight
                radius: 4
                color: "transparent"
                onClicked: header.rootView.signOutClicked()
                Text {
                    id: signOutText
                    anchors.centerIn: parent
                    text: "Sign out"
                    textFormat: Text.PlainText
                    font.family: header.rootView.fontFamily
                    font.pixelSize: 13
                    color: signOutHover.hovered ? Theme.text : Theme.muted
                }
                HoverHandler {
                    id: signOutHover
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }
}
