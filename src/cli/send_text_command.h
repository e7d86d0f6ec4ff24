#pragma once

#include "core/clock.h"
#include "services/websocket_service.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <functional>

namespace selvarin {
class ChatMessage;
}

namespace selvarin::cli {

struct CliContext;

// `send` and `send-group`: one text message through the conversation state
// objects of the program, so that it takes the program's own path: shown,
// queued in the profile's outbox, sent, confirmed. The command waits for the
// confirmation of its message and prints the confirmed message (exit 0).
// When the chat service cannot be reached, the message is safe in the
// outbox and the command says so at once (exit 2): the next `listen`, `send`
// or `send-group` of this profile sends it. No confirmation within
// kConfirmTimeout while the link is up, or a refusal by the service, is a
// failure (exit 1); the message then stays queued, as in the program.
class SendTextCommand : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kConfirmTimeout{20000};

    // `action` is the socket action the service names when it refuses a
    // message ("send_message", "send_group_message").
    SendTextCommand(CliContext& context, QString action, QObject* parent = nullptr);
    ~SendTextCommand() override;

    // Starts once `opened` (the conversation's first load, which may fail:
    // the message is queued all the same) has finished; `send` hands the
    // text to the state object and gives its temp id.
    QFuture<int> run(const QFuture<void>& opened, std::function<QString()> send);

public slots:
    // Connected to the state object's messageConfirmed.
    void onConfirmed(const QString& tempId, const selvarin::ChatMessage& message);

private:
    void onLink(bool up);
    void onRefusal(const QJsonObject& frame);
    void armConfirmTimer();
    void queued();
    void fail(const QString& reason);
    void finish(int code);

    CliContext& _context;
    QString _action;
    QPromise<int> _done;
    QString _tempId;
    Timer _confirmTimer;
    WebSocketService::ListenerId _refusals{};
    bool _listening = false;
    // The link failed or went away before the confirmation came.
    bool _unreachable = false;
};

// The commands of the table.
QFuture<int> runSend(CliContext& context);
QFuture<int> runSendGroup(CliContext& context);

} // namespace selvarin::cli
