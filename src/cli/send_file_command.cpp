/*
 * Runs one file upload as a self-contained command object: run() checks sign-in and the file, then
 * opens the conversation and, once that settles, hands the path to the ChatProvider. The outcome
 * arrives through the provider's upload signals, which print progress lines and then the message
 * or the reason; a session end also fails the command. Every path goes through finish(), so the
 * first outcome decides the exit code and later ones are dropped.
 */
#include "cli/send_file_command.h"

#include "cli/cli_context.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_records.h"
#include "cli/cli_session.h"
#include "models/message.h"
#include "providers/chat_provider.h"

#include <QFileInfo>

namespace selvarin::cli {

SendFileCommand::SendFileCommand(CliContext& context, QObject* parent)
    : QObject(parent), _context(context) {}

QFuture<int> SendFileCommand::run() {
    _done.start();
    CliSession& session = _context.session;
    if (!requireSignedIn(session)) {
        finish(exitcode::failure);
        return _done.future();
    }
    // With fewer than two arguments this is empty, and an empty path is never a file, so the
    // command fails below at the latest.
    const QString path = _context.options.arguments.value(1);
    // The state object only logs a refusal; here it must be the answer.
    if (const auto reason = ChatProvider::validateFile(path)) {
        CliOutput::error(*reason);
        finish(exitcode::failure);
        return _done.future();
    }
    // The program lets a missing file fail in the upload; a script is better
    // served by the plain reason before anything goes out.
    if (!QFileInfo(path).isFile()) {
        CliOutput::error(QStringLiteral("%1: no such file").arg(path));
        finish(exitcode::failure);
        return _done.future();
    }

    ChatProvider& chats = session.chats();
    // The signals are connected before any upload starts, so that no report of it can be missed.
    connect(&chats, &ChatProvider::mediaUploadProgress, this, &SendFileCommand::onProgress);
    connect(&chats, &ChatProvider::mediaUploadFinished, this, &SendFileCommand::onSent);
    connect(&chats, &ChatProvider::mediaUploadFailed, this, &SendFileCommand::onFailed);
    connect(&session, &CliSession::sessionEnded, this, [this] {
        CliOutput::error(QStringLiteral("the service ended the session; sign in again"));
        finish(exitcode::failure);
    });
    // A failed history load leaves the conversation open all the same.
    whenFinished(chats.openConversation(_context.options.idArgument()), this,
                 [this, &chats, path](QFuture<void>) {
                     // The session may have ended while the conversation was loading; then nothing
                     // is uploaded.
                     if (_done.future().isFinished())
                         return;
                     whenFinished(chats.sendMediaMessage(path), this, [this](QFuture<void>) {
                         // Neither outcome was reported: nothing was sent.
                         if (!_done.future().isFinished()) {
                             CliOutput::error(QStringLiteral("the file was not sent"));
                             finish(exitcode::failure);
                         }
                     });
                 });
    return _done.future();
}

void SendFileCommand::onProgress(const QString&, qint64 sent, qint64 total) {
    if (!_done.future().isFinished())
        CliOutput::line({{"event", "progress"}, {"sent", sent}, {"total", total}});
}

void SendFileCommand::onSent(const QString&, const ChatMessage& message) {
    if (_done.future().isFinished())
        return;
    CliOutput::line(recordJson(message));
    finish(exitcode::ok);
}

void SendFileCommand::onFailed(const QString&, const QString& reason) {
    if (_done.future().isFinished())
        return;
    CliOutput::error(QStringLiteral("Upload failed: %1").arg(reason));
    finish(exitcode::failure);
}

// For instance, onFailed sets 1, and the later end of sendMediaMessage finds the future finished
// and changes nothing.
void SendFileCommand::finish(int code) {
    if (_done.future().isFinished())
        return;
    _done.addResult(code);
    _done.finish();
}

QFuture<int> runSendFile(CliContext& context) {
    // The command object lives under context.scope, which owns it after this call.
    return (new SendFileCommand(context, &context.scope))->run();
}

} // namespace selvarin::cli
