#include "app/startup.h"

#include "app/main_window.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/title_bar.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"

#include <QPointer>
#include <QQuickWindow>

namespace selvarin {

Startup::Startup(PreferencesStore& prefs, TitleBar& titleBar, Autostart& autostart, QObject* parent)
    : QObject(parent), _prefs(prefs), _titleBar(titleBar), _autostart(autostart) {}

bool Startup::hasMinimizedFlag(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--minimized"));
}

void Startup::run(MainWindow& window, bool minimized, const QString& executablePath) {
    window.applyOptions();
    // The native window exists from here on, so the ready step can reach it
    // (the title bar needs it) while it is still hidden.
    if (QQuickWindow* native = window.window())
        native->create();

    QPointer<MainWindow> target(&window);
    QMetaObject::invokeMethod(
        this,
        [this, target, minimized] {
            if (target)
                readyStep(*target, minimized);
        },
        Qt::QueuedConnection);

    window.setPreventClose(true);

    _autostart.setup(QStringLiteral("Selvarin"), executablePath, {QStringLiteral("--minimized")});
    if (!_autostart.enable())
        qCWarning(lcApp) << "Start at sign-in could not be registered";
}

void Startup::readyStep(MainWindow& window, bool minimized) {
    // Never stored means the dark caption.
    const bool dark = _prefs.getBool(prefkeys::darkTitleBar).value_or(true);
    const bool applied = _titleBar.setDark(dark);
    if (minimized) {
        window.hide();
    } else {
        window.show();
        window.focus();
    }
    emit readyStepDone(applied);
}

} // namespace selvarin
