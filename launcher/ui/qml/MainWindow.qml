import QtQuick

// The main window's root: layout only.
Rectangle {
    id: root
    color: "#14161b"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Olvane Launcher"
            color: "#f2f3f5"
            font.pixelSize: 40
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: typeof launcherVersion === "undefined" ? "" : launcherVersion
            color: "#8d93a0"
            font.pixelSize: 16
        }
    }
}
