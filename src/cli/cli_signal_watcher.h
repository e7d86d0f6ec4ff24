#pragma once

#include <QObject>

class QSocketNotifier;

namespace selvarin::cli {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop. The handler
// itself only writes one byte into a pipe (all a signal handler may safely
// do); a socket notifier on the other end raises `requested` where commands
// can hang up a call or close the socket properly before the process ends.
class CliSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit CliSignalWatcher(QObject* parent = nullptr);
    ~CliSignalWatcher() override;

    // False when the pipe could not be made; the signals then keep their
    // default effect of ending the process at once.
    bool isActive() const { return _notifier != nullptr; }

signals:
    void requested(int signalNumber);

private:
    void drain();

    QSocketNotifier* _notifier = nullptr;
};

} // namespace selvarin::cli
