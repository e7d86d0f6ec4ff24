#pragma once

#include "core/random.h"
#include "providers/chat_provider.h"
#include "providers/presence_provider.h"
#include "services/chat_service.h"
#include "services/outbox_service.h"
#include "services/websocket_service.h"
#include "services/window_focus.h"
#include "support/backend_fixture.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/future_wait.h"
#include "support/test_ws_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <memory>

namespace selvarin::test {

class FakeWindowFocus final : public WindowFocus {
public:
    bool focused = true;
    bool isWindowFocused() const override { return focused; }
};

// The direct-message state wired as the program wires it: the REST side
// against a scripted HTTP server, the socket against a scripted socket
// server, a persistent outbox in the same store as the pins, on virtual
// time. The object itself is made by make(), so that a test can prepare the
// store first and can "restart" by making it again.
struct ChatProviderFixture {
    static constexpr qint64 kMe = 1;

    BackendFixture backend;
    SeededRandom random{7};
    FakeIdleProbe idle;
    FakeConnectivityMonitor net;
    TestWsServer wsServer;
    WebSocketService ws{backend.storage, wsServer.origin(), backend.clock, random, idle, net, [] {
                            return QtFuture::makeReadyFuture(RefreshResult::ok);
                        }};
    ChatService chat{backend.api};
    PresenceProvider presence{ws};
    OutboxService outbox{backend.prefs};
    FakeWindowFocus focus;
    std::unique_ptr<ChatProvider> chats;
    int fences = 0;

    ChatProviderFixture() {
        backend.signIn();
        outbox.init();
        ws.on(QStringLiteral("fence"), [this](const QJsonObject&) { ++fences; });
        // A reconnect reloads the contacts; by default there are none.
        answer("GET", "/chat/contacts/", HttpReply::raw(200, "[]", "application/json"));
        answer("GET", "/users/", HttpReply::raw(200, "[]", "application/json"));
    }
    ~ChatProviderFixture() { chats.reset(); }

    // Unless told otherwise, also runs the step the object leaves for right
    // after its construction, as the program's event loop would at once.
    ChatProvider& make(qint64 me = kMe, bool settle = true) {
        chats.reset();
        chats = std::make_unique<ChatProvider>(chat, ws, presence, outbox, backend.storage, focus,
                                               backend.clock, random, me);
        if (settle)
            backend.clock.advance(Millis(0));
        return *chats;
    }

    // Brings the link up and lets the contact reload it starts settle, so
    // that a test's own scripted answers are not raced by it.
    bool up() {
        ws.connect();
        if (!QTest::qWaitFor([this] { return ws.isConnected(); }, 5000))
            return false;
        return QTest::qWaitFor([this] { return !chats || !chats->isLoadingContacts(); }, 5000);
    }
    // Pushes frames and waits until the socket has dispatched all of them.
    bool deliver(const QStringList& frames) {
        const int target = fences + 1;
        for (const QString& f : frames)
            wsServer.push(f);
        wsServer.push(QStringLiteral(R"({"type":"fence"})"));
        return QTest::qWaitFor([&] { return fences == target; }, 5000);
    }

    static QString route(const QString& path) { return BackendFixture::route(path); }
    void answer(const QByteArray& method, const QString& path, HttpReply reply) {
        backend.server.script(method, route(path), {reply});
    }
    void answerInTurn(const QByteArray& method, const QString& path, QList<HttpReply> replies) {
        backend.server.script(method, route(path), std::move(replies));
    }
    int requests(const QByteArray& method, const QString& path) const {
        return backend.server.count(method, route(path));
    }
    // The raw text of the frames the client sent with that action.
    QStringList sentFrames(const QString& action) const {
        QStringList out;
        const QString key = QStringLiteral("\"action\":\"%1\"").arg(action);
        for (const QString& f : wsServer.received()) {
            if (f.contains(key))
                out.append(f);
        }
        return out;
    }
    // Lets loopback I/O and queued continuations run while virtual time stands still.
    static void pump(int ms = 50) { QTest::qWait(ms); }

    QString localTime(qint64 secondsFromNow = 0) const {
        return backend.clock.now().addSecs(secondsFromNow).toString(Qt::ISODate);
    }

    static QString frame(const QJsonObject& object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};

// A user as the service sends it.
inline QJsonObject userJson(qint64 id, const QString& first, const QString& last = {},
                            bool online = false) {
    return {{"id", id}, {"first_name", first}, {"last_name", last}, {"is_online", online}};
}

// A message in its REST form.
inline QJsonObject restMessage(qint64 id, qint64 senderId, qint64 receiverId,
                               const QString& content, const QString& createdAt = {}) {
    return {{"id", id},
            {"sender", userJson(senderId, QStringLiteral("User%1").arg(senderId))},
            {"receiver_id", receiverId},
            {"content", content},
            {"is_mine", senderId == ChatProviderFixture::kMe},
            {"status", "sent"},
            {"created_at", createdAt}};
}

// A history page; `newestFirst` as the lists keep it, sent oldest first.
inline HttpReply historyPage(const QList<QJsonObject>& newestFirst, bool hasMore = false,
                             int delayMs = 0) {
    QJsonArray messages;
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        messages.append(*it);
    HttpReply reply = HttpReply::json(200, {{"messages", messages}, {"has_more", hasMore}});
    reply.delayMs = delayMs;
    return reply;
}

// A message in its socket form.
inline QJsonObject wsMessage(qint64 id, qint64 senderId, qint64 receiverId, const QString& content,
                             const QString& createdAt = {}) {
    return {{"id", id},
            {"sender_id", senderId},
            {"receiver_id", receiverId},
            {"content", content},
            {"is_mine", senderId == ChatProviderFixture::kMe},
            {"status", "sent"},
            {"created_at", createdAt}};
}

} // namespace selvarin::test
