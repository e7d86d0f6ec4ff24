#pragma once

#include <QObject>
#include <QStringList>

namespace selvarin {

class Autostart;
class MainWindow;
class PreferencesStore;
class TitleBar;

// Start-up once this process holds the instance lock and the window is
// loaded: window options, the ready step, prevent-close and the start-at-
// sign-in registration, in that order.
class Startup : public QObject {
    Q_OBJECT
public:
    Startup(PreferencesStore& prefs, TitleBar& titleBar, Autostart& autostart,
            QObject* parent = nullptr);

    // "--minimized", matched as a whole argument: start hidden, tray only.
    static bool hasMinimizedFlag(const QStringList& arguments);

    // Applies the window options and makes the native window, queues the ready
    // step (which runs once control is back in the event loop, after the
    // following steps), turns prevent-close on and registers start-at-sign-in
    // with `executablePath --minimized`, whatever the auto_start preference
    // says; the settings toggle only lasts until the next start.
    void run(MainWindow& window, bool minimized, const QString& executablePath);

signals:
    // The ready step has run; `titleBarApplied` is what setDark reported.
    void readyStepDone(bool titleBarApplied);

private:
    void readyStep(MainWindow& window, bool minimized);

    PreferencesStore& _prefs;
    TitleBar& _titleBar;
    Autostart& _autostart;
};

} // namespace selvarin
