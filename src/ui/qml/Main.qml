import QtQuick
import QtQuick.Controls.Basic
import Selvarin

// The main window. Start-up sets its size, position and title from C++ before
// it is first shown; routes and screens take their places here as they are built.
ApplicationWindow {
    id: window
    title: "Selvarin"
    visible: false
    color: Theme.background
    font.family: Theme.fontFamily

    // A short floating notice above the content.
    function showNotice(text, durationMs) {
        notice.text = text
        noticeTimer.interval = durationMs
        notice.visible = true
        noticeTimer.restart()
    }

    Rectangle {
        id: noticeBox
        visible: notice.visible
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, notice.implicitWidth + 32)
        height: notice.implicitHeight + 20
        radius: Theme.radius
        color: Theme.secondary

        Label {
            id: notice
            visible: false
            anchors.centerIn: parent
            width: parent.width - 32
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.surface
        }
    }

    Timer {
        id: noticeTimer
        onTriggered: notice.visible = false
    }
}
