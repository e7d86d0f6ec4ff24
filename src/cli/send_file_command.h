#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

namespace selvarin {
class ChatMessage;
}

namespace selvarin::cli {

struct CliContext;

// `send-file`: uploads one file to a direct conversation through the
// conversation state object, as the composer does. A file the program would
// refuse (a blocked type, more than 2 GB) or that is not there is refused
// before anything is uploaded. While it uploads, {"event":"progress",
// "sent":N,"total":M} lines; then the stored message as one line (exit 0),
// or the reason on stderr (exit 1). Uploads are not queued: a failed one is
// simply not sent.
class SendFileCommand : public QObject {
    Q_OBJECT
public:
    SendFileCommand(CliContext& context, QObject* parent = nullptr);

    QFuture<int> run();

private slots:
    // The upload is the only one this process makes, so every report of the
    // state object is about it.
    void onProgress(const QString& tempId, qint64 sent, qint64 total);
    void onSent(const QString& tempId, const selvarin::ChatMessage& message);
    void onFailed(const QString& tempId, const QString& reason);

private:
    void finish(int code);

    CliContext& _context;
    QPromise<int> _done;
};

QFuture<int> runSendFile(CliContext& context);

} // namespace selvarin::cli
