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
}
