/*
 * Wraps the QQuickWindow loaded by the view: it sizes and centres the window on the screen under
 * the cursor, shows, hides and raises it, and sets its title. Every method is a no-op when the
 * window pointer is null. The constructor installs this object as the window's event filter. While
 * _preventClose is set, Close events are swallowed and turned into the closeRequested signal.
 */
#include "app/main_window.h"

#include "config/theme.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace selvarin {

MainWindow::MainWindow(QQuickWindow* window, QObject* parent) : QObject(parent), _window(window) {
    if (_window)
        _window->installEventFilter(this);
}

void MainWindow::applyOptions() {
    if (!_window)
        return;
    _window->setFlags(Qt::Window); // the system's title bar with its caption buttons
    _window->setWindowStates(Qt::WindowNoState);
    _window->setMinimumSize(QSize(kMinWidth, kMinHeight));
    _window->resize(kWidth, kHeight);

    // The screen under the cursor comes first, then the primary screen; with neither, the window
    // keeps its default position.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        _window->setScreen(screen);
        const QRect area = screen->availableGeometry();
        // Suppose the available area is 800 wide at x=0 and the window is 1000 wide: x comes out
        // as -100 and is raised to 0 below.
        QPoint topLeft(area.x() + (area.width() - kWidth) / 2,
                       area.y() + (area.height() - kHeight) / 2);
        // On a screen smaller than the window keep the title bar reachable.
        topLeft.setX(qMax(topLeft.x(), area.left()));
        topLeft.setY(qMax(topLeft.y(), area.top()));
        _window->setPosition(topLeft);
    }
    _window->setColor(Theme().background);
    // The title-bar routine finds the window by this exact title.
    _window->setTitle(QStringLiteral("Selvarin"));
}

void MainWindow::show() {
    if (_window)
        _window->show();
}

void MainWindow::hide() {
    if (_window)
        _window->hide();
}

void MainWindow::focus() {
    if (_window)
        _window->requestActivate();
}

void MainWindow::bringForward() {
    if (!_window)
        return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->requestActivate();
}

void MainWindow::setTitle(const QString& title) {
    if (_window)
        _window->setTitle(title);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Returning true after ignoring the event keeps the window open; without _preventClose, the
    // close proceeds normally.
    if (watched == _window && event->type() == QEvent::Close && _preventClose) {
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace selvarin
