/*
 * Captures Qt log messages into one process-wide list guarded by a mutex, by installing a message
 * handler while at least one LogCapture lives. Nested captures share the list: only the outermost
 * construction clears it and installs the handler, and the last destruction puts back the handler
 * that was there before.
 */
#include "support/log_capture.h"

#include <QMutex>

namespace selvarin::test {

namespace {
QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
int g_depth = 0;

// The mutex is released before forwarding, so the previous handler runs unlocked.
void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    {
        QMutexLocker lock(&g_mutex);
        g_lines.append(msg);
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&g_mutex);
    if (g_depth++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(handler);
    }
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&g_mutex);
    if (--g_depth == 0)
        qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

bool LogCapture::contains(const QString& fragment) const {
    return !lineContaining(fragment).isEmpty();
}

QString LogCapture::lineContaining(const QString& fragment) const {
    QMutexLocker lock(&g_mutex);
    for (const QString& l : g_lines)
        if (l.contains(fragment))
            return l;
    return {};
}

void LogCapture::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

} // namespace selvarin::test
