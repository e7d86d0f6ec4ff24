#pragma once

#include <QObject>
#include <QPointer>

#include <QQuickWindow>

namespace selvarin {

// The program's one window as start-up and the root view drive it: the fixed
// window options, show/hide/focus, and a close that only asks (prevent-close).
class MainWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    static constexpr int kMinWidth = 900;
    static constexpr int kMinHeight = 600;

    explicit MainWindow(QQuickWindow* window, QObject* parent = nullptr);

    // Normal title bar, restored (not full screen, maximised or minimised),
    // 1280 x 800 centred on the screen under the mouse pointer, at least
    // 900 x 600, the theme background, titled "Selvarin". Call before the
    // window is first shown.
    void applyOptions();

    // With prevent-close on, a close request (caption button, Alt+F4) leaves
    // the window open and emits closeRequested instead.
    void setPreventClose(bool on) { _preventClose = on; }
    bool preventClose() const { return _preventClose; }

    void show();
    void hide();
    void focus();
    // Shows, raises and focuses: the answer to a second launch.
    void bringForward();
    void setTitle(const QString& title);

    QQuickWindow* window() const { return _window; }

signals:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> _window;
    bool _preventClose = false;
};

} // namespace selvarin
