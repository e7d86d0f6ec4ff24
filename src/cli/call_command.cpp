/*
 * Drives one call for the call, accept and reject commands. run checks the session, registers the
 * listeners and connects the socket; onSocketReady then either places the call or waits for an
 * incoming one, and onChanged prints each new call state and reacts to ringing, connected and
 * ended. Every exit goes through finish, which prints the done line and completes the promise at
 * most once; isOver reads that promise, so any callback that arrives later returns early. hangUp
 * and onInterrupt share _initiating, _hangingUp and _hangUpAfterInitiate, so a hang-up is sent
 * once and only after initiation has settled.
 */
#include "cli/call_command.h"

#include "cli/cli_context.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_records.h"
#include "cli/cli_session.h"
#include "cli/cli_signal_watcher.h"
#include "providers/call_provider.h"

namespace selvarin::cli {

namespace {

// Compared with the call state's error text to tell a failed initiation from an idle state reached
// some other way; the comparison is exact, so the texts must match character for character.
const QString kFailedToStart = QStringLiteral("Failed to start call");

} // namespace

CallCommand::CallCommand(CliContext& context, Mode mode, QObject* parent)
    : QObject(parent), _context(context), _mode(mode) {}

// The listener's lambda captures this, so it must be removed before the object goes; it is skipped
// when run returned before registering one.
CallCommand::~CallCommand() {
    if (_rejectListener)
        _context.session.webSocket().off(_rejectListener);
}

QFuture<int> CallCommand::run() {
    // Started before any path can reach finish, which adds the result to the promise and finishes
    // it.
    _done.start();
    CliSession& session = _context.session;
    if (!requireSignedIn(session)) {
        finish(exitcode::failure, QStringLiteral("not_signed_in"));
        return _done.future();
    }
    // Stopped while the profile was still loading: nothing was started yet.
    if (_context.interrupts.wasRequested()) {
        finish(exitcode::ok, QStringLiteral("interrupted"));
        return _done.future();
    }
    // The call state turns both a decline and a hang-up into "ended"; this
    // listener tells them apart. It is registered before the call state
    // exists so that it runs first.
    _rejectListener = session.webSocket().on(
        QStringLiteral("call_rejected"), [this](const QJsonObject&) { _remoteRejected = true; });
    CallProvider& calls = session.calls();
    connect(&calls, &CallProvider::changed, this, &CallCommand::onChanged);
    connect(&_context.interrupts, &CliSignalWatcher::requested, this, &CallCommand::onInterrupt);
    connect(&session, &CliSession::sessionEnded, this, [this] {
        CliOutput::error(QStringLiteral("the service ended the session; sign in again"));
        finish(exitcode::failure, QStringLiteral("session_ended"));
    });

    // The socket may come up after an interrupt or the end of the session has already finished the
    // command, hence the isOver check; a future with no result counts as a failed connection.
    whenFinished(session.connectSocket(), this, [this](QFuture<bool> connected) {
        if (isOver())
            return;
        if (connected.resultCount() == 0 || !connected.result()) {
            CliOutput::error(QStringLiteral("could not connect to the chat service's socket"));
            finish(exitcode::failure, QStringLiteral("no_connection"));
            return;
        }
        onSocketReady();
    });
    return _done.future();
}

void CallCommand::onSocketReady() {
    CliOutput::line({{"event", "ready"}});
    const int timeoutSeconds = _context.options.timeoutSeconds;
    // For accept and reject the timer bounds the wait for an incoming call; for example,
    // --timeout-seconds 60 arms it for 60000 ms. answer resets it, and the callback also checks
    // _answered in case it fires anyway.
    if (_mode != Mode::place) {
        _waitTimer = _context.session.clock().singleShot(Millis(timeoutSeconds * 1000), [this] {
            if (_answered)
                return;
            CliOutput::error(QStringLiteral("no incoming call within %1 seconds")
                                 .arg(_context.options.timeoutSeconds));
            finish(exitcode::timedOut, QStringLiteral("timeout"));
        });
        return;
    }
    // While this is set, onInterrupt only records the hang-up instead of acting on it.
    _initiating = true;
    whenFinished(_context.session.calls().initiateCall(_context.options.idArgument()), this,
                 [this](QFuture<void>) { onInitiated(); });
}

void CallCommand::onInitiated() {
    _initiating = false;
    if (isOver())
        return;
    CallProvider& calls = _context.session.calls();
    // Idle together with the start error means initiateCall failed; idle with any other error
    // falls through to the later checks.
    if (calls.state() == CallState::idle && calls.error() == kFailedToStart) {
        CliOutput::error(QStringLiteral("the call could not be placed"));
        finish(exitcode::failure, QStringLiteral("failed"));
        return;
    }
    // An interrupt that came in during initiation is carried out now, with the exit code and
    // reason recorded then.
    if (_hangUpAfterInitiate) {
        const auto [code, reason] = *_hangUpAfterInitiate;
        hangUp(code, reason);
        return;
    }
    // Any other state, such as a call already answered or ended, is left to onChanged.
    if (calls.state() != CallState::outgoing)
        return;
    // No ring time-out in the call state itself: the caller waits as long as
    // the user likes, which for a script is --timeout-seconds.
    _waitTimer =
        _context.session.clock().singleShot(Millis(_context.options.timeoutSeconds * 1000), [this] {
            if (_context.session.calls().state() != CallState::outgoing)
                return;
            CliOutput::error(
                QStringLiteral("no answer within %1 seconds").arg(_context.options.timeoutSeconds));
            hangUp(exitcode::timedOut, QStringLiteral("timeout"));
        });
}

void CallCommand::onChanged() {
    if (isOver())
        return;
    CallProvider& calls = _context.session.calls();
    QJsonObject state = callStateJson(calls);
    state.insert("event", "state");
    // Only a state that differs from the last one printed gets a line, so repeated change signals
    // with the same content print once.
    if (state != _lastPrinted) {
        _lastPrinted = state;
        CliOutput::line(state);
    }
    switch (calls.state()) {
    case CallState::ringing:
        // Answered only once the call id and room name are both known; a ringing state without
        // them waits for the next change, and _answered keeps this to one answer per command.
        if (_mode != Mode::place && !_answered && calls.callId() && calls.roomName())
            answer();
        break;
    case CallState::connected:
        // Armed on the first connected state only; later connected changes leave the running timer
        // alone.
        if (_context.options.hangupAfterSeconds && !_hangupTimer)
            _hangupTimer = _context.session.clock().singleShot(
                Millis(*_context.options.hangupAfterSeconds * 1000),
                [this] { hangUp(exitcode::ok, QStringLiteral("hung_up")); });
        break;
    // _remoteRejected was set by the listener registered in run, which runs before the call state
    // turns the decline into ended.
    case CallState::ended:
        // The other side ended or declined it.
        finish(exitcode::ok,
               _remoteRejected ? QStringLiteral("rejected") : QStringLiteral("ended"));
        break;
    case CallState::idle:
    case CallState::outgoing:
    case CallState::connecting:
        break;
    }
}

void CallCommand::answer() {
    _answered = true;
    _waitTimer.reset();
    CallProvider& calls = _context.session.calls();
    // Reject mode declines and finishes with "rejected" whatever the outcome of the request.
    if (_mode == Mode::reject) {
        whenFinished(calls.rejectCall(), this,
                     [this](QFuture<void>) { finish(exitcode::ok, QStringLiteral("rejected")); });
        return;
    }
    whenFinished(calls.acceptCall(), this, [this](QFuture<void>) {
        CallProvider& calls = _context.session.calls();
        // Falling back to idle after accepting means the join failed; any other state is followed
        // through onChanged.
        if (isOver() || calls.state() != CallState::idle)
            return;
        CliOutput::error(QStringLiteral("could not join the call: %1")
                             .arg(calls.error().value_or(QStringLiteral("unknown error"))));
        finish(exitcode::failure, QStringLiteral("failed"));
    });
}

void CallCommand::onInterrupt() {
    if (isOver())
        return;
    if (_initiating) {
        // Leaving now would let the other side ring for a call nobody holds.
        _hangUpAfterInitiate = {exitcode::ok, QStringLiteral("interrupted")};
        return;
    }
    const CallState state = _context.session.calls().state();
    // Nothing is left to hang up, so the command just ends.
    if (state == CallState::idle || state == CallState::ended) {
        finish(exitcode::ok, QStringLiteral("interrupted"));
        return;
    }
    hangUp(exitcode::ok, QStringLiteral("hung_up"));
}

void CallCommand::hangUp(int code, const QString& reason) {
    // Both timers and a signal can ask for a hang-up; only the first one sends a request.
    if (_hangingUp || isOver())
        return;
    _hangingUp = true;
    _waitTimer.reset();
    _hangupTimer.reset();
    CallProvider& calls = _context.session.calls();
    // A call still ringing here is declined rather than ended, as the
    // incoming-call view does.
    QFuture<void> done = calls.state() == CallState::ringing && _mode != Mode::place
                             ? calls.rejectCall()
                             : calls.endCall();
    whenFinished(done, this, [this, code, reason](QFuture<void>) { finish(code, reason); });
}

// A second call does nothing, and resetting the timers keeps their callbacks from running after
// the done line.
void CallCommand::finish(int code, const QString& reason) {
    if (isOver())
        return;
    _waitTimer.reset();
    _hangupTimer.reset();
    CliOutput::line({{"event", "done"}, {"reason", reason}});
    _done.addResult(code);
    _done.finish();
}

} // namespace selvarin::cli
