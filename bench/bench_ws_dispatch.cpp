// Cost of decoding inbound socket frames and handing them to the callbacks
// registered for them, with the listener set a running client has: two for
// "new_message" (conversation and notifications), one each for receipts,
// typing, reactions and presence, and a mix of frames like a busy workspace's.

#include "services/frame_dispatcher.h"
#include "services/socket_frames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>

using namespace selvarin;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Frames per round come from the first argument and default to 100,000; a non-numeric argument
    // gives 0.
    const int frames = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;

    // Seven frames are cycled in order. Several message ids and user ids are written as JSON
    // strings rather than numbers, and the pong frame has no listener registered.
    const QStringList mix{
        QStringLiteral(
            R"({"type":"new_message","message":{"id":91234,"sender_id":17,"receiver_id":4,)"
            R"("content":"Can you send me the slides from this morning's review?","media_url":null,)"
            R"("media_type":null,"media_name":null,"status":"sent","is_mine":false,"is_edited":false,)"
            R"("deleted_for_everyone":false,"reply_to":null,"forwarded":false,)"
            R"("created_at":"2026-01-15T10:02:11.532Z","date_label":"Today","sender_name":"Ann Lee",)"
            R"("sender_avatar":"/media/avatars/17.png","reactions":[]}})"),
        QStringLiteral(R"({"type":"message_status","message_id":91233,"status":"read"})"),
        QStringLiteral(R"({"type":"typing","sender_id":17,"is_typing":true})"),
        QStringLiteral(
            R"({"type":"presence","user_id":"23","is_online":true,"is_idle":false,"state":"active",)"
            R"("last_seen":"2026-01-15T10:01:00Z"})"),
        QStringLiteral(
            R"({"type":"message_reaction","message_id":"91230","reactions":[{"emoji":"👍","user_id":4},)"
            R"({"emoji":"👍","user_id":17},{"emoji":"🎉","user_id":"23"}]})"),
        QStringLiteral(R"({"type":"pong"})"),
        QStringLiteral(
            R"({"type":"message_status_bulk","message_ids":[91200,"91201",91202],"status":"delivered"})"),
    };

    // Every listener folds something from its frame into sink, which is printed as the checksum,
    // so each read's result is used.
    FrameDispatcher dispatcher;
    qint64 sink = 0;
    // Two listeners share "new_message", so every such frame is handled twice: once reading the id
    // and once the content length.
    dispatcher.on(QStringLiteral("new_message"), [&](const QJsonObject& f) {
        sink +=
            f.value(QStringLiteral("message")).toObject().value(QStringLiteral("id")).toInteger();
    });
    dispatcher.on(QStringLiteral("new_message"), [&](const QJsonObject& f) {
        sink += f.value(QStringLiteral("message"))
                    .toObject()
                    .value(QStringLiteral("content"))
                    .toString()
                    .size();
    });
    dispatcher.on(QStringLiteral("message_status"), [&](const QJsonObject& f) {
        // messageStatus and messageStatusBulk return an empty optional when they cannot read the
        // frame, and then nothing is added.
        if (const auto s = wsread::messageStatus(f))
            sink += s->messageId;
    });
    dispatcher.on(QStringLiteral("message_status_bulk"), [&](const QJsonObject& f) {
        if (const auto s = wsread::messageStatusBulk(f))
            sink += s->messageIds.size();
    });
    // typing and messageReaction return a value directly, which is added without a check.
    dispatcher.on(QStringLiteral("typing"),
                  [&](const QJsonObject& f) { sink += wsread::typing(f).isTyping ? 1 : 0; });
    dispatcher.on(QStringLiteral("message_reaction"), [&](const QJsonObject& f) {
        sink += wsread::messageReaction(f).reactions.size();
    });
    // Only a presence frame that reads successfully adds its user id.
    dispatcher.on(QStringLiteral("presence"), [&](const QJsonObject& f) {
        if (const auto p = wsread::presence(f))
            sink += p->userId;
    });

    QList<double> rates;
    // Five rounds of the same frame count; each round has its own timer and yields one rate.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i)
            dispatcher.dispatch(mix[i % mix.size()]);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        rates << frames / seconds;
    }
    // After the five rates are sorted, index 2 is the median, and the first and last entries are
    // the minimum and maximum.
    std::sort(rates.begin(), rates.end());
    QTextStream(stdout) << "ws dispatch: " << frames << " frames per round, 5 rounds; median "
                        << qRound64(rates[2]) << " frames/s (min " << qRound64(rates.first())
                        << ", max " << qRound64(rates.last()) << "); checksum " << sink << "\n";
    return 0;
}
