#include "cli/send_text_command.h"

#include "cli/cli_context.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_records.h"
#include "cli/cli_session.h"
#include "models/message.h"
#include "providers/chat_provider.h"
#include "providers/group_provider.h"
#include "services/outbox_service.h"

namespace selvarin::cli {

SendTextCommand::SendTextCommand(CliContext& context, QString action, QObject* parent)
    : QObject(parent), _context(context), _action(std::move(action)) {}

SendTextCommand::~SendTextCommand() {
    if (_listening)
        _context.session.webSocket().off(_refusals);
}

QFuture<int> SendTextCommand::run(const QFuture<void>& opened, std::function<QString()> send) {
    _done.start();
    CliSession& session = _context.session;
    WebSocketService& socket = session.webSocket();
    connect(&socket, &WebSocketService::connectionChanged, this, &SendTextCommand::onLink);
    connect(&session, &CliSession::sessionEnded, this,
            [this] { fail(QStringLiteral("the service ended the session; sign in again")); });
    _refusals =
        socket.on(QStringLiteral("error"), [this](const QJsonObject& frame) { onRefusal(frame); });
    _listening = true;

    // The socket and the conversation's first load start together; the text
    // is handed over once the load has settled, whatever the link does.
    whenFinished(session.connectSocket(), this, [this](QFuture<bool> connected) {
        if (connected.resultCount() == 0 || !connected.result())
            onLink(false);
    });
    whenFinished(opened, this, [this, send = std::move(send)](QFuture<void>) {
        if (_done.future().isFinished())
            return;
        _tempId = send();
        if (_tempId.isEmpty()) {
            fail(QStringLiteral("nothing to send"));
            return;
        }
        if (_unreachable)
            queued();
        else
            armConfirmTimer();
    });
    return _done.future();
}

void SendTextCommand::onLink(bool up) {
    if (_done.future().isFinished())
        return;
    if (up) {
        // The state object sends what is queued as the link comes up, this
        // message included; the wait for its confirmation starts now.
        armConfirmTimer();
        return;
    }
    // Without a link nothing can be confirmed: the first attempt failed, or
    // the link went away after the message left. Either way the outbox
    // holds it.
    _unreachable = true;
    _confirmTimer.reset();
    if (!_tempId.isEmpty())
        queued();
}

void SendTextCommand::armConfirmTimer() {
    if (_tempId.isEmpty() || _confirmTimer || !_context.session.webSocket().isConnected())
        return;
    _confirmTimer = _context.session.clock().singleShot(kConfirmTimeout, [this] {
        fail(QStringLiteral("no confirmation from the chat service within %1 s; the message stays "
                            "queued and is sent again at the next connection")
                 .arg(kConfirmTimeout.count() / 1000));
    });
}

void SendTextCommand::onConfirmed(const QString& tempId, const ChatMessage& message) {
    if (_done.future().isFinished() || tempId.isEmpty() || tempId != _tempId)
        return;
    QJsonObject line = recordJson(message);
    line.insert(QStringLiteral("temp_id"), tempId);
    CliOutput::line(line);
    finish(exitcode::ok);
}

void SendTextCommand::onRefusal(const QJsonObject& frame) {
    if (_done.future().isFinished() || _tempId.isEmpty() ||
        frame.value(QStringLiteral("action")).toString() != _action)
        return;
    // A refusal names no temp id. It can only be ours when nothing else was
    // queued; otherwise an older message may be the one refused, and the
    // wait for the confirmation decides.
    if (_context.session.outbox().pending().size() != 1)
        return;
    fail(QStringLiteral("the service refused the message: %1")
             .arg(frame.value(QStringLiteral("detail")).toString()));
}

void SendTextCommand::queued() {
    CliOutput::line({{"event", "queued"}, {"temp_id", _tempId}});
    CliOutput::error(QStringLiteral(
        "the chat service cannot be reached; the message is queued in this profile's outbox "
        "and leaves with the next listen, send or send-group"));
    finish(exitcode::queued);
}

void SendTextCommand::fail(const QString& reason) {
    if (_done.future().isFinished())
        return;
    CliOutput::error(reason);
    finish(exitcode::failure);
}

void SendTextCommand::finish(int code) {
    if (_done.future().isFinished())
        return;
    _confirmTimer.reset();
    _done.addResult(code);
    _done.finish();
}

QFuture<int> runSend(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    ChatProvider& chats = context.session.chats();
    auto* command = new SendTextCommand(context, QStringLiteral("send_message"), &context.scope);
    QObject::connect(&chats, &ChatProvider::messageConfirmed, command,
                     &SendTextCommand::onConfirmed);
    const QString text = context.options.arguments.value(1);
    return command->run(chats.openConversation(context.options.idArgument()),
                        [&chats, text] { return chats.sendTextMessage(text); });
}

QFuture<int> runSendGroup(CliContext& context) {
    if (!requireSignedIn(context.session))
        return finished(exitcode::failure);
    GroupProvider& groups = context.session.groups();
    auto* command =
        new SendTextCommand(context, QStringLiteral("send_group_message"), &context.scope);
    QObject::connect(&groups, &GroupProvider::messageConfirmed, command,
                     &SendTextCommand::onConfirmed);
    const QString text = context.options.arguments.value(1);
    return command->run(groups.openGroupChat(context.options.idArgument()),
                        [&groups, text] { return groups.sendTextMessage(text); });
}

} // namespace selvarin::cli
