#pragma once

#include "core/clock.h"
#include "services/websocket_service.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPromise>

namespace selvarin::cli {

struct CliContext;

// `call`, `accept` and `reject`: one call driven through the program's call
// state object, whose every change is printed as a JSON line. The process
// stays while the call lasts and leaves once it is over: ended or declined
// by the other side, hung up here (SIGINT, SIGTERM or --hangup-after-seconds),
// or not answered within --timeout-seconds.
class CallCommand : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        place,  // call <user-id>
        accept, // wait for a call and answer it
        reject, // wait for a call and decline it
    };

    CallCommand(CliContext& context, Mode mode, QObject* parent = nullptr);
    ~CallCommand() override;

    QFuture<int> run();

private:
    void onSocketReady();
    void onInitiated();
    void onChanged();
    void answer();
    void onInterrupt();
    void hangUp(int code, const QString& reason);
    void finish(int code, const QString& reason);
    bool isOver() const { return _done.future().isFinished(); }

    CliContext& _context;
    Mode _mode;
    QPromise<int> _done;
    QJsonObject _lastPrinted;
    WebSocketService::ListenerId _rejectListener{};
    bool _remoteRejected = false;
    bool _initiating = false;
    bool _answered = false;
    bool _hangingUp = false;
    // A hang-up asked for while the service had not yet said which call it is.
    std::optional<std::pair<int, QString>> _hangUpAfterInitiate;
    Timer _waitTimer;
    Timer _hangupTimer;
};

} // namespace selvarin::cli
