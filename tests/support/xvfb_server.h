#pragma once

#include <QProcess>
#include <QString>

namespace selvarin::test {

// A private X server (Xvfb) for tests of X11 facilities on machines without a
// desktop. Stopped when the object goes.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts on the first free display number; false when Xvfb is missing or
    // no display could be started.
    bool start();
    // ":<n>", valid after start().
    const QString& display() const { return _display; }

private:
    QProcess _process;
    QString _display;
};

} // namespace selvarin::test
