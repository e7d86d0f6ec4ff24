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
    // Sends what the outbox still holds; run each time the link comes up.
    using OutboxFlush = std::function<void(CliSession&)>;

    ListenCommand(CliContext& context, OutboxFlush flushOutbox, QObject* parent = nullptr);
    ~ListenCommand() override;

    QFuture<int> run();

private:
    void onLink(bool up);
    void finish(int code);

    CliContext& _context;
    OutboxFlush _flushOutbox;
    QPromise<int> _done;
    WebSocketService::ListenerId _listener{};
    bool _listening = false;
    bool _wasUp = false;
};

} // namespace selvarin::cli
