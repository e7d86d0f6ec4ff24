#pragma once

#include "services/websocket_service.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>

namespace selvarin::cli {

class CliSession;
struct CliContext;

// `listen`: keeps the socket up and prints every event the service sends,
// one JSON line each, until SIGINT or SIGTERM. The socket's own recovery
// reconnects after a drop; each change of the link is printed as
// {"event":"connected"} or {"event":"disconnected"} (the service's frames
// carry "type" instead, so the two never mix up).
class ListenCommand : public QObject {
    Q_OBJECT
public:
    // Starts sending what the outbox still holds, at the first link-up; what
    // it starts takes care of every later one. It may print through
    // printLine().
    using OutboxFlush = std::function<void(CliSession&, ListenCommand&)>;

    ListenCommand(CliContext& context, OutboxFlush flushOutbox, QObject* parent = nullptr);
    ~ListenCommand() override;

    QFuture<int> run();
    // One JSON line on stdout, unless listening has stopped.
    void printLine(const QJsonObject& line);

private:
    void onLink(bool up);
    void finish(int code);

    CliContext& _context;
    OutboxFlush _flushOutbox;
    QPromise<int> _done;
    WebSocketService::ListenerId _listener{};
    bool _listening = false;
    bool _wasUp = false;
    bool _flushStarted = false;
};

} // namespace selvarin::cli
