// The conversation state under load, through the real socket path:
// 1. 10,000 "new_message" frames for the open conversation, which already
//    holds 5,000 messages, pushed by a loopback socket peer and applied by
//    ChatProvider and its list model; reported as frames per second for the
//    whole path and for the provider's handler with the model alone.
// 2. Resident memory per 10,000 loaded messages (read with fromRest from a
//    realistic page mix and held in the open conversation's list).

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
#include "support/test_ws_server.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTextStream>
#include <unistd.h>

using namespace selvarin;
using test::HttpReply;

namespace {

// Reports the window as never focused; an instance is handed to the ChatProvider below in place of
// a real window.
struct Unfocused final : WindowFocus {
    bool isWindowFocused() const override { return false; }
};

// kMe is the signed-in user the provider is built for; kPeer is the contact whose conversation is
// opened and who sends every pushed frame.
constexpr qint64 kMe = 1;
constexpr qint64 kPeer = 2;

// Builds one message between kMe and kPeer, the receiver always being the other of the two.
// Optional fields follow the id, so consecutive ids give a steady mix: id 60 carries an image, a
// reply and reactions, while id 7 carries none of them.
QJsonObject messageJson(qint64 id, qint64 sender) {
    QJsonObject m{{"id", id},
                  {"sender_id", sender},
                  {"receiver_id", sender == kMe ? kPeer : kMe},
                  {"content", QStringLiteral("Message number %1 with some ordinary text in it, "
                                             "about as long as a chat line usually is.")
                                  .arg(id)},
                  {"status", "delivered"},
                  {"is_mine", sender == kMe},
                  {"created_at", "2026-01-15T10:02:11.532Z"},
                  {"sender_name", "Ann Lee"},
                  {"sender", QJsonObject{{"id", sender},
                                         {"first_name", "Ann"},
                                         {"last_name", "Lee"},
                                         {"avatar_url", "/media/avatars/ann.png"}}}};
    // Every fifth id gets an image attachment, every fourth a reply to the message three ids
    // earlier, and every third two reactions.
    if (id % 5 == 0) {
        m["media_url"] = QStringLiteral("/media/chat/file_%1.png").arg(id);
        m["media_type"] = "image";
        m["media_name"] = QStringLiteral("file_%1.png").arg(id);
    }
    if (id % 4 == 0)
        m["reply_to"] =
            QJsonObject{{"id", id - 3}, {"content", "earlier"}, {"sender_name", "Bo Ng"}};
    if (id % 3 == 0)
        m["reactions"] = QJsonArray{QJsonObject{{"emoji", "👍"}, {"user_id", 1}},
                                    QJsonObject{{"emoji", "❤️"}, {"user_id", 2}}};
    return m;
}

// Returns ids firstId to firstId + count - 1 with the highest id first, each run through
// ChatMessage::fromRest. Senders alternate on the loop index: for firstId 1 and count 3 the list
// is 3 (kMe), 2 (kPeer), 1 (kMe).
QList<ChatMessage> loadedMessages(qint64 firstId, int count) {
    QList<ChatMessage> out;
    out.reserve(count);
    for (int i = count - 1; i >= 0; --i)
        out.append(ChatMessage::fromRest(messageJson(firstId + i, i % 2 == 0 ? kMe : kPeer)));
    return out;
}

// Resident set size in bytes: the second field of /proc/self/statm counts resident pages, and it
// is multiplied here by the page size. Returns 0 when the file cannot be opened, so the memory
// figure then reads as 0.
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = f.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The frame count comes from the first argument and is 10,000 when none is given; a
    // non-numeric argument converts to 0.
    const int events = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;

    test::BackendFixture backend;
    backend.signIn("a.b.c", "r");
    QJsonArray contacts;
    // Two hundred contacts with ids 2 to 201, so the open peer (2) is among them; the last_at
    // minutes cycle through i % 60, zero-padded to two digits.
    for (int i = 2; i < 202; ++i)
        contacts.append(QJsonObject{
            {"user",
             QJsonObject{{"id", i}, {"first_name", "User"}, {"last_name", QString::number(i)}}},
            {"unread", 0},
            {"last_at",
             QStringLiteral("2026-01-15T09:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'))}});
    backend.server.on("GET", backend.route("/chat/contacts/"), [&](const test::HttpRequestRecord&) {
        return HttpReply::raw(200, QJsonDocument(contacts).toJson(), "application/json");
    });
    backend.server.on("GET", backend.route("/users/"), [](const test::HttpRequestRecord&) {
        return HttpReply::raw(200, "[]", "application/json");
    });
    // The opened conversation answers with an empty page and has_more false, so its list holds
    // nothing until the benchmark fills it with reset.
    backend.server.on(
        "GET", backend.route("/chat/conversations/2/messages/"),
        [](const test::HttpRequestRecord&) {
            return HttpReply::json(200, {{"messages", QJsonArray{}}, {"has_more", false}});
        });
    backend.server.on("POST", backend.route("/chat/conversations/2/read/"),
                      [](const test::HttpRequestRecord&) { return HttpReply::json(200, {}); });

    test::TestWsServer wsServer;
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor net;
    SeededRandom random(7);
    // The refresh callback reports success at once, so no token refresh can stall the run.
    WebSocketService socket(backend.storage, wsServer.origin(), backend.clock, random, idle, net,
                            [] { return QtFuture::makeReadyFuture(RefreshResult::ok); });

    // Registered before and after the provider's own callback, so the time
    // between them is the provider's work on each frame.
    QElapsedTimer handlerClock;
    qint64 handlerNanos = 0;
    qint64 startedAt = 0;
    // Each frame overwrites startedAt, and the second listener reads it on the same frame, so it
    // only ever holds the current frame's start.
    socket.on("new_message", [&](const QJsonObject&) { startedAt = handlerClock.nsecsElapsed(); });

    ChatService chat(backend.api);
    PresenceProvider presence(socket);
    OutboxService outbox(backend.prefs);
    outbox.init();
    Unfocused focus;
    ChatProvider provider(chat, socket, presence, outbox, backend.storage, focus, backend.clock,
                          random, kMe);
    int applied = 0;
    // applied counts frames that reached this last listener; main waits on it before printing.
    socket.on("new_message", [&](const QJsonObject&) {
        handlerNanos += handlerClock.nsecsElapsed() - startedAt;
        ++applied;
    });
    int rowsInserted = 0;
    // Counts rowsInserted signals, not rows, so one signal covering several rows adds one.
    QObject::connect(provider.messagesModel(), &QAbstractItemModel::rowsInserted,
                     [&] { ++rowsInserted; });

    socket.connect();
    // A pong is queued on the test server before waiting; the wait gives up after 5 seconds, and
    // qFatal then ends the run.
    wsServer.push(R"({"type":"pong"})");
    if (!QTest::qWaitFor([&] { return socket.isConnected(); }, 5000))
        qFatal("the socket did not come up");
    // Contacts and then the conversation are loaded in order, each future waited on for up to 5
    // seconds, so openConversation runs only after the contacts are in.
    auto loaded = provider.loadContacts();
    if (!QTest::qWaitFor([&] { return loaded.isFinished(); }, 5000))
        qFatal("the contacts did not load");
    auto opened = provider.openConversation(kPeer);
    if (!QTest::qWaitFor([&] { return opened.isFinished(); }, 5000))
        qFatal("the conversation did not open");

    // Memory: the resident growth of holding 10,000 more loaded messages.
    const qint64 before = residentBytes();
    // The two readings bracket a single reset, so their difference is the growth from swapping the
    // empty list for 10,000 parsed messages. The second reset leaves the 5,000 messages (ids 1 to
    // 5,000) that the frames are then pushed into.
    provider.messageList().reset(loadedMessages(1, 10000));
    const qint64 after = residentBytes();
    provider.messageList().reset(loadedMessages(1, 5000));

    // Frames are serialised before the clocks start, so JSON encoding is not timed; their ids
    // start at 100,000 and cannot match a loaded id.
    QStringList frames;
    frames.reserve(events);
    for (int i = 0; i < events; ++i)
        frames.append(QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"type", "new_message"}, {"message", messageJson(100000 + i, kPeer)}})
                .toJson(QJsonDocument::Compact)));

    // Started just before the pushes, so both listeners' timestamps share one zero.
    handlerClock.start();
    QElapsedTimer wall;
    wall.start();
    for (const QString& f : frames)
        wsServer.push(f);
    // Waits up to 120 seconds; the wall time read next also includes the polling delay of this
    // wait.
    if (!QTest::qWaitFor([&] { return applied == events; }, 120000))
        qFatal("only %d of %d frames arrived", applied, events);
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    QTextStream out(stdout);
    // Rates are events divided by seconds: 10,000 frames in 0.5 s of wall time print 20000
    // events/s. The memory line divides the same growth by 1024 for KiB and by 10,000 for bytes
    // per message, so 40,000,000 bytes of growth shows as 39062 KiB and 4000 bytes per message.
    out << "conversation events: " << events << " new_message frames into an open list of 5000\n"
        << "  whole path (loopback socket, decode, provider, model): "
        << qRound64(events / wallSeconds) << " events/s\n"
        << "  provider and model alone: " << qRound64(events / (double(handlerNanos) / 1e9))
        << " events/s (" << double(handlerNanos) / events / 1000.0 << " us each)\n"
        << "  rows inserted: " << rowsInserted << ", list size " << provider.messages().size()
        << ", unread " << provider.totalUnread() << "\n"
        << "memory: " << (after - before) / 1024
        << " KiB resident for 10000 messages = " << (after - before) / 10000
        << " bytes per message\n";
    return 0;
}
