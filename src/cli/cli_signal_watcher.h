#pragma once

#include <QObject>

class QSocketNotifier;

namespace selvarin::cli {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop, for the
// commands that run until they are stopped. The handler itself only writes
// one byte into a pipe (all a signal handler may safely do); a socket
// notifier on the other end raises `requested` where commands can hang up a
// call or close the socket properly before the process ends. Until install()
// the signals keep their default effect, so that a short command, or one
// waiting for a password on stdin, stops at once.
class CliSignalWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CliSignalWatcher() override;

    // False when the pipe could not be made; the signals then keep their
    // default effect of ending the process at once.
    bool install();
    bool isActive() const { return _notifier != nullptr; }
    // A signal came before anyone was connected to `requested`.
    bool wasRequested() const { return _wasRequested; }

signals:
    void requested(int signalNumber);

private:
    void drain();

    QSocketNotifier* _notifier = nullptr;
    bool _wasRequested = false;
};

} // namespace selvarin::cli
