import QtQuick
import QtQuick.Controls.Basic
import Selvarin

// The main window. Routes and screens take their places here as they are built.
ApplicationWindow {
    id: window
    title: "Selvarin"
    width: 1280
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    color: Theme.background
    font.family: Theme.fontFamily

    Label {
        anchors.centerIn: parent
        text: "Selvarin"
        color: Theme.muted
        font.pixelSize: 28
    }
}
