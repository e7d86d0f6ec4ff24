/*
 * Starts a private Xvfb display for GUI tests and stops it on destruction, first with terminate,
 * then with kill if it has not exited within three seconds.
 */
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace selvarin::test {

XvfbServer::~XvfbServer() {
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
}

// Returns false when Xvfb is not on the path or no number works. Example: process id 1237 gives
// base 100 + 37 = 137, so ":137" through ":156" are tried.
bool XvfbServer::start() {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (exe.isEmpty())
        return false;
    // Spread parallel test runs over different numbers; a taken number makes
    // Xvfb exit at once and the next one is tried.
    const int base = 100 + int(QCoreApplication::applicationPid() % 400);
    for (int n = base; n < base + 20; ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // A number whose socket or lock file exists is skipped without starting anything.
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(exe, {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1920x1080x24")});
        if (!_process.waitForStarted(3000))
            return false;
        // Readiness means the display socket appears while the process runs, polled every 50 ms
        // for up to ten seconds; a failed try is killed before the next number.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && _process.state() == QProcess::Running &&
               !QFile::exists(socket))
            QThread::msleep(50);
        if (_process.state() == QProcess::Running && QFile::exists(socket)) {
            _display = QStringLiteral(":%1").arg(n);
            return true;
        }
        _process.kill();
        _process.waitForFinished(3000);
    }
    return false;
}

} // namespace selvarin::test
