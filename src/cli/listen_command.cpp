#include "cli/listen_command.h"

#include "cli/cli_context.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/cli_signal_watcher.h"

namespace selvarin::cli {

ListenCommand::ListenCommand(CliContext& context, OutboxFlush flushOutbox, QObject* parent)
    : QObject(parent), _context(context), _flushOutbox(std::move(flushOutbox)) {}

ListenCommand::~ListenCommand() {
    if (_listening)
        _context.session.webSocket().off(_listener);
}

QFuture<int> ListenCommand::run() {
    _done.start();
    CliSession& session = _context.session;
    if (!requireSignedIn(session)) {
        finish(exitcode::failure);
        return _done.future();
    }
    // Stopped while the profile was still loading.
    if (_context.interrupts.wasRequested()) {
        finish(exitcode::ok);
        return _done.future();
    }
    WebSocketService& socket = session.webSocket();
    _listener = socket.on(QStringLiteral("*"), [this](const QJsonObject& frame) {
        // Once stopped, frames still arriving while the socket closes are not printed.
        printLine(frame);
    });
    _listening = true;
    connect(&_context.interrupts, &CliSignalWatcher::requested, this,
            [this] { finish(exitcode::ok); });
    connect(&session, &CliSession::sessionEnded, this, [this] {
        CliOutput::error(QStringLiteral("the service ended the session; sign in again"));
        finish(exitcode::failure);
    });

    // Only the first connection has a deadline; later drops are the socket's
    // own business, and it reconnects with its backoff.
    whenFinished(session.connectSocket(), this, [this](QFuture<bool> connected) {
        if (_done.future().isFinished())
            return;
        if (connected.resultCount() == 0 || !connected.result()) {
            CliOutput::error(QStringLiteral("could not connect to the chat service's socket"));
            finish(exitcode::failure);
            return;
        }
        onLink(true);
        connect(&_context.session.webSocket(), &WebSocketService::connectionChanged, this,
                &ListenCommand::onLink);
    });
    return _done.future();
}

void ListenCommand::onLink(bool up) {
    // The socket closed on the way out is not news.
    if (up == _wasUp || _done.future().isFinished())
        return;
    _wasUp = up;
    CliOutput::line({{"event", up ? "connected" : "disconnected"}});
    if (up && _flushOutbox && !_flushStarted) {
        _flushStarted = true;
        _flushOutbox(_context.session, *this);
    }
}

void ListenCommand::printLine(const QJsonObject& line) {
    // Once stopped, frames still arriving while the socket closes are not printed.
    if (!_done.future().isFinished())
        CliOutput::line(line);
}

void ListenCommand::finish(int code) {
    if (_done.future().isFinished())
        return;
    _done.addResult(code);
    _done.finish();
}

} // namespace selvarin::cli
