// Reads a 50-message history page the way a conversation load does: JSON
// decoding, ChatMessage::fromRest for each message and the reversal to newest
// first. Prints the median time per page over many rounds.

#include "config/api_config.h"
#include "services/chat_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace selvarin;

namespace {

// A page with the mix a busy conversation has: senders, replies, reactions,
// some attachments and edits.
QByteArray makePage(int count) {
    // Message ids start at 10000; even indices are mine, sent by user 1 to user 2, and odd ones go
    // the other way. Every third message is read and carries three reactions, every seventh is
    // edited, every fifth has an image and every fourth replies to id 9990 + i. Index 0 has all of
    // these.
    QJsonArray messages;
    for (int i = 0; i < count; ++i) {
        QJsonObject m{
            {"id", 10000 + i},
            {"content", QStringLiteral("Message number %1 with some ordinary text in it, "
                                       "about as long as a chat line usually is.")
                            .arg(i)},
            {"status", i % 3 == 0 ? "read" : "delivered"},
            {"is_mine", i % 2 == 0},
            {"is_edited", i % 7 == 0},
            {"deleted_for_everyone", false},
            {"receiver_id", i % 2 == 0 ? 2 : 1},
            {"created_at",
             QStringLiteral("2026-01-15T10:%1:00.000000Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"sender", QJsonObject{{"id", i % 2 == 0 ? 1 : 2},
                                   {"email", "someone@example.com"},
                                   {"first_name", "Ann"},
                                   {"last_name", "Lee"},
                                   {"avatar_url", "/media/avatars/ann.png"},
                                   {"is_online", true},
                                   {"last_seen", "2026-01-15T09:00:00Z"}}}};
        if (i % 5 == 0) {
            m["media_url"] = QStringLiteral("/media/chat/file_%1.png").arg(i);
            m["media_type"] = "image";
            m["media_name"] = QStringLiteral("file_%1.png").arg(i);
        }
        if (i % 4 == 0)
            m["reply_to"] =
                QJsonObject{{"id", 9990 + i}, {"content", "earlier"}, {"sender_name", "Bo Ng"}};
        if (i % 3 == 0)
            m["reactions"] = QJsonArray{QJsonObject{{"emoji", "👍"}, {"user_id", 1}},
                                        QJsonObject{{"emoji", "👍"}, {"user_id", 2}},
                                        QJsonObject{{"emoji", "❤️"}, {"user_id", 3}}};
        messages.append(m);
    }
    // The page object is serialised compactly with has_more true; these are the bytes the
    // benchmark decodes each round.
    return QJsonDocument(QJsonObject{{"messages", messages}, {"has_more", true}})
        .toJson(QJsonDocument::Compact);
}

// Sorts in place and returns the element at size / 2, which is the upper middle for an even count:
// with 2000 samples that is index 1000. The vector must not be empty.
double medianMicros(std::vector<qint64>& nanos) {
    std::sort(nanos.begin(), nanos.end());
    return nanos[nanos.size() / 2] / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The API origin is set before any page is read, so every fromRest call runs with it
    // configured.
    ApiConfig::setOrigin(QStringLiteral("https://chat.example.com"));
    const QByteArray text = makePage(50);
    // Decoded once outside the loop, so the second timing covers readHistoryPage without JSON
    // parsing.
    const QJsonValue decoded = QJsonDocument::fromJson(text).object();

    constexpr int kRounds = 2000;
    std::vector<qint64> withDecode, parseOnly;
    qint64 checksum = 0;
    // Each round times both variants back to back with a fresh timer, keeping the two under the
    // same conditions.
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        const MessagePage page =
            ChatService::readHistoryPage(QJsonDocument::fromJson(text).object());
        withDecode.push_back(t.nsecsElapsed());
        // Results feed a checksum that is printed, so the work of each call is used; first() needs
        // a non-empty page, which the 50-message page is.
        checksum += page.messages.first().id();

        t.restart();
        const MessagePage again = ChatService::readHistoryPage(decoded);
        parseOnly.push_back(t.nsecsElapsed());
        checksum += again.messages.size();
    }
    // Prints the page size in bytes and the median of 2000 samples for each variant.
    std::printf("history page, 50 messages, %lld bytes\n", static_cast<long long>(text.size()));
    std::printf("  decode + fromRest + reverse: median %.1f us\n", medianMicros(withDecode));
    std::printf("  fromRest + reverse only:     median %.1f us\n", medianMicros(parseOnly));
    std::printf("  (checksum %lld)\n", static_cast<long long>(checksum));
    return 0;
}
