/*
 * Exercises the call provider, which holds the state of one call, through its whole life. This
 * covers outgoing and incoming rings, joining, connecting, ending, rejecting and the two-second
 * ended display, as well as media room events, device toggles and the call history list. Each test
 * builds a Fixture that wires the provider to a REST client on a scripted HTTP server, a socket
 * service on a local socket server, a notifier with an observable ringtone, a media room factory
 * and a virtual clock. Requests and socket frames the provider sends are read back from those
 * servers, and pushed frames drive its state. Replies and frames travel through the event loop
 * while virtual time stands still, so the tests wait with QTRY macros or pump.
 */
#include "core/random.h"
#include "platform/unavailable_media_room.h"
#include "providers/call_provider.h"
#include "services/call_endpoints.h"
#include "services/websocket_service.h"
#include "services/windows_notification_service.h"
#include "support/backend_fixture.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/future_wait.h"
#include "support/log_capture.h"
#include "support/scripted_media_room.h"
#include "support/test_ws_server.h"

#include <QJsonArray>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;
using test::HttpReply;
using test::MediaRoomScript;

namespace {

// This is the warning set when media cannot be joined but the call goes on; several tests expect
// exactly this text.
const QString kVideoUnavailable = QStringLiteral("Video unavailable — audio-only mode");

// The callee key is added only when the object is non-empty, so the default reply lacks the key
// entirely; the "missing" row below relies on that.
QJsonObject initiateReply(qint64 callId = 41, const QJsonObject& callee = {}) {
    QJsonObject reply{{"token", "media-token"},
                      {"room_name", "room-41"},
                      {"livekit_url", "wss://media.example.com"},
                      {"call_id", callId}};
    if (!callee.isEmpty())
        reply.insert("callee", callee);
    return reply;
}

// Its token differs from the one in the initiate reply, so a test can tell which route supplied
// the room credentials.
QJsonObject joinReply() {
    return {{"token", "join-token"},
            {"livekit_url", "wss://media.example.com"},
            {"room_name", "room-77"},
            {"call_id", 77},
            {"other_user", QJsonObject{{"id", 9}, {"first_name", "Ada"}}}};
}

// Wraps the fields in a compact one-line socket frame typed incoming_call, which is the form
// pushed to the provider through the socket server.
QString incomingCall(const QJsonObject& fields) {
    QJsonObject frame = fields;
    frame.insert("type", "incoming_call");
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// Rings for call 77 in room-77, the same values joinReply returns, so answering this ring through
// the join route succeeds.
const QString kRinging = incomingCall(
    {{"call_id", 77}, {"room_name", "room-77"}, {"caller_id", 9}, {"caller_name", "Ada Lovelace"}});

// Fields that are not set here keep the defaults of UserMini.
UserMini user(qint64 id, const QString& first, const QString& last) {
    UserMini u;
    u.id = id;
    u.firstName = first;
    u.lastName = last;
    return u;
}

// The call state wired as the program wires it: the REST client against a
// scripted HTTP server, the socket manager against a scripted socket server,
// the desktop notifier, scripted media rooms, and virtual time.
struct Fixture {
    test::BackendFixture backend;
    SystemRandom random;
    // The idle probe and the connectivity monitor are only handed to the socket service.
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor net;
    test::TestWsServer wsServer;
    // The refresh callback reports success with an already finished future, so any refresh the
    // socket asks for completes at once without an HTTP request.
    WebSocketService ws{backend.storage, wsServer.origin(), backend.clock, random, idle, net, [] {
                            return QtFuture::makeReadyFuture(RefreshResult::ok);
                        }};
    // The notifier gets two empty leading arguments and a callback that ignores its int; the tests
    // only use its ringtone state.
    WindowsNotificationService notifier{{}, {}, backend.clock, random, [](int) {}};
    CallEndpoints endpoints{backend.api};
    // Records each room it creates, so tests can reach rooms.last() and drive that room's events.
    test::ScriptedMediaRoomFactory rooms;
    // Held by pointer so the destructor body can release it before any member is destroyed, and so
    // a test can destroy it early to check its cleanup.
    std::unique_ptr<CallProvider> calls;
    // Counts changed signals, so a test can check how many updates one action caused.
    int notifications = 0;

    // An empty roomFactory selects the recording factory. The session is signed in before the
    // provider exists, and construction then waits up to 5000 ms of real time for the socket,
    // aborting the run if it does not connect.
    explicit Fixture(MediaRoomFactory roomFactory = {}) {
        backend.signIn();
        calls = std::make_unique<CallProvider>(
            endpoints, ws, notifier, roomFactory ? roomFactory : rooms.factory(), backend.clock);
        QObject::connect(calls.get(), &CallProvider::changed, [this] { ++notifications; });
        ws.connect();
        if (!QTest::qWaitFor([this] { return ws.isConnected(); }, 5000))
            qFatal("the socket did not come up");
    }
    ~Fixture() { calls.reset(); }

    static QString route(const QString& path) { return test::BackendFixture::route(path); }
    void answer(const QByteArray& method, const QString& path, HttpReply reply) {
        backend.server.script(method, route(path), {reply});
    }
    int requests(const QByteArray& method, const QString& path) const {
        return backend.server.count(method, route(path));
    }
    QJsonObject lastBody(const QString& path) const {
        const auto all = backend.server.requestsTo(route(path));
        // Returns an empty object when no request was made, so checks on a path that was never
        // called do not index an empty list.
        return all.isEmpty() ? QJsonObject() : all.last().json();
    }
    QList<QJsonObject> sent(const QString& action) const {
        return wsServer.receivedActions(action);
    }
    void push(const QString& frame) { wsServer.push(frame); }
    // Lets loopback I/O and queued continuations run while virtual time stands still.
    static void pump(int ms = 50) { QTest::qWait(ms); }

    // An outgoing call to user 9 that is set up and waiting for the answer.
    void placeCall() {
        answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply()));
        // qFatal aborts the whole run rather than failing one check, because later steps depend on
        // a call that is set up.
        if (!test::waitFor(calls->initiateCall(9, user(9, "Ada", "Lovelace"))))
            qFatal("the call was not set up");
    }
    // An incoming call from user 9, accepted and connected.
    void answerCall() {
        push(kRinging);
        // acceptCall is only called after the pushed ring has actually been processed and the
        // state reads ringing.
        if (!QTest::qWaitFor([this] { return calls->state() == CallState::ringing; }, 5000))
            qFatal("no ring");
        answer("POST", "/chat/calls/join/", HttpReply::json(200, joinReply()));
        if (!test::waitFor(calls->acceptCall()))
            qFatal("the call was not accepted");
    }
};

} // namespace

class TestCallProvider : public QObject {
    Q_OBJECT
private slots:
    // This is the full path for a caller. Initiate sends callee_id, and the call id and room come
    // from the reply. A call_ring frame goes out, and the room is joined with the reply's URL and
    // token and the microphone on. A call_accepted frame then connects the call and stops the
    // ringtone. endCall posts rejected false, sends call_end, disconnects and disposes the room
    // once each, and resets every call field.
    void outgoingCallFromRingToHangUp() {
        Fixture f;
        f.rooms.script.remoteSidsAtJoin = {"PA_callee"};
        f.answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply(41)));
        auto placing = f.calls->initiateCall(9, user(9, "Ada", "Lovelace"));
        // The state becomes outgoing synchronously, before the HTTP reply has arrived.
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QVERIFY(test::waitFor(placing));

        QCOMPARE(f.lastBody("/chat/calls/initiate/"), QJsonObject({{"callee_id", 9}}));
        QCOMPARE(f.calls->callId(), std::optional<qint64>(41));
        QCOMPARE(f.calls->roomName(), std::optional<QString>("room-41"));
        QTRY_COMPARE(f.sent("call_ring").size(), 1);
        // The exact text is compared, so the key order inside the ring frame is part of what is
        // checked; the same holds for the end and accept frames below.
        QCOMPARE(
            f.wsServer.received().filter("call_ring").first(),
            QString(R"({"action":"call_ring","callee_id":9,"room_name":"room-41","call_id":41})"));
        // The caller joins the room at once and waits there for the answer.
        auto* room = f.rooms.last();
        QVERIFY(room && room->connected);
        QCOMPARE(room->url, QString("wss://media.example.com"));
        QCOMPARE(room->token, QString("media-token"));
        QCOMPARE(room->local()->calls, QStringList{"mic:on"});
        QCOMPARE(f.calls->isMuted(), false);
        QCOMPARE(f.calls->remoteParticipant()->sid(), QString("PA_callee"));
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QCOMPARE(f.calls->mediaConnected(), true);
        QCOMPARE(f.calls->error(), std::nullopt);

        // The ringtone is started by hand so the test can see that call_accepted stops it.
        f.notifier.startCallRingtone();
        f.push(R"({"type":"call_accepted"})");
        QTRY_COMPARE(f.calls->state(), CallState::connected);
        QVERIFY(!f.notifier.isRinging());

        f.answer("POST", "/chat/calls/41/end/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.calls->endCall()));
        QCOMPARE(f.lastBody("/chat/calls/41/end/"), QJsonObject({{"rejected", false}}));
        QTRY_COMPARE(f.sent("call_end").size(), 1);
        QCOMPARE(
            f.wsServer.received().filter("call_end").first(),
            QString(R"({"action":"call_end","other_id":9,"call_id":41,"room_name":"room-41"})"));
        QCOMPARE(room->disconnectCalls, 1);
        QCOMPARE(room->disposeCalls, 1);
        QCOMPARE(f.calls->room(), nullptr);
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.calls->callId(), std::nullopt);
        QCOMPARE(f.calls->otherUser(), std::nullopt);
    }

    // Rows map the optional callee of the initiate reply to the shown name. The expected text is
    // empty when id is 0, when the name is blank, or when the callee is missing. The test treats
    // an absent otherUser and an empty full name alike.
    void calleeNamedByTheService_data() {
        QTest::addColumn<QJsonObject>("callee");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << QJsonObject{{"id", 9}, {"first_name", "Ada"}, {"last_name", "L"}}
                               << "Ada L";
        QTest::newRow("no id") << QJsonObject{{"id", 0}, {"first_name", "Ada"}} << "";
        QTest::newRow("blank name")
            << QJsonObject{{"id", 9}, {"first_name", " "}, {"last_name", ""}} << "";
        QTest::newRow("missing") << QJsonObject{} << "";
    }
    void calleeNamedByTheService() {
        QFETCH(QJsonObject, callee);
        QFETCH(QString, shown);
        Fixture f;
        f.answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply(41, callee)));
        // No user is passed here, so any name can only come from the reply.
        QVERIFY(test::waitFor(f.calls->initiateCall(9)));
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QCOMPARE(f.calls->otherUser() ? f.calls->otherUser()->fullName() : QString(), shown);
    }

    void hangingUpBeforeTheCallExistsDoesNothing() {
        Fixture f;
        // The reply is delayed 300 ms and endCall comes after 100 ms, before any call id exists.
        // endCall must return an already finished future and change nothing. Once the reply lands,
        // the call must still ring and send no end request or call_end frame.
        auto reply = HttpReply::json(200, initiateReply(41));
        reply.delayMs = 300;
        f.answer("POST", "/chat/calls/initiate/", reply);
        auto placing = f.calls->initiateCall(9, user(9, "Ada", "Lovelace"));
        f.pump(100);
        auto ending = f.calls->endCall();
        QVERIFY(ending.isFinished());
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QVERIFY(test::waitFor(placing));
        // The call went on: it rang and waits for the answer.
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QCOMPARE(f.calls->callId(), std::optional<qint64>(41));
        QTRY_COMPARE(f.sent("call_ring").size(), 1);
        f.pump();
        QCOMPARE(f.requests("POST", "/chat/calls/41/end/"), 0);
        QCOMPARE(f.sent("call_end").size(), 0);
    }

    void failedInitiateReturnsToIdle() {
        test::LogCapture log;
        Fixture f;
        // A 500 on initiate sets the fixed error text, logs the failure, creates no room and sends
        // no ring; pump gives a late ring frame time to show up before the count is taken.
        f.answer("POST", "/chat/calls/initiate/",
                 HttpReply::json(500, {{"detail", "callee busy"}}));
        QVERIFY(test::waitFor(f.calls->initiateCall(9, user(9, "Ada", "Lovelace"))));
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.calls->error(), std::optional<QString>("Failed to start call"));
        QVERIFY(log.contains("Initiate call error: "));
        QVERIFY(f.rooms.rooms.empty());
        f.pump();
        QCOMPARE(f.sent("call_ring").size(), 0);
    }

    void answeringAnIncomingCall() {
        Fixture f;
        f.notifier.startCallRingtone();
        f.push(kRinging);
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.calls->callId(), std::optional<qint64>(77));
        QCOMPARE(f.calls->roomName(), std::optional<QString>("room-77"));
        QCOMPARE(f.calls->otherUser()->id, 9);

        f.answer("POST", "/chat/calls/join/", HttpReply::json(200, joinReply()));
        // acceptCall switches to connecting and stops the ringtone synchronously, before the join
        // reply arrives. The join body carries only the room name from the ring, while the accept
        // frame carries the caller, room and call id. The room is joined with the join reply's
        // token.
        auto accepting = f.calls->acceptCall();
        QCOMPARE(f.calls->state(), CallState::connecting);
        QVERIFY(!f.notifier.isRinging());
        QVERIFY(test::waitFor(accepting));
        QCOMPARE(f.lastBody("/chat/calls/join/"), QJsonObject({{"room_name", "room-77"}}));
        QTRY_COMPARE(f.sent("call_accept").size(), 1);
        QCOMPARE(
            f.wsServer.received().filter("call_accept").first(),
            QString(
                R"({"action":"call_accept","caller_id":9,"room_name":"room-77","call_id":77})"));
        QCOMPARE(f.rooms.last()->token, QString("join-token"));
        QCOMPARE(f.calls->state(), CallState::connected);
        QCOMPARE(f.calls->error(), std::nullopt);
    }

    // Without a media engine the call still connects, audio-only.
    void productionRoomLeavesTheCallAudioOnly() {
        test::LogCapture log;
        // The connect of this factory's room fails, so the call connects with mediaConnected
        // false, no local participant, the audio-only warning and a logged reason.
        Fixture f(UnavailableMediaRoom::factory());
        f.answerCall();
        QCOMPARE(f.calls->state(), CallState::connected);
        QCOMPARE(f.calls->error(), std::optional<QString>(kVideoUnavailable));
        QCOMPARE(f.calls->mediaConnected(), false);
        QCOMPARE(f.calls->localParticipant(), nullptr);
        QVERIFY(log.contains("LiveKit connect error: no media engine is available in this build"));
    }

    void failedJoinReturnsToIdle() {
        test::LogCapture log;
        Fixture f;
        f.push(kRinging);
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        // A 404 on join returns straight to idle with the fixed join error, and neither an accept
        // frame nor a room follows.
        f.answer("POST", "/chat/calls/join/", HttpReply::json(404, {{"detail", "gone"}}));
        QVERIFY(test::waitFor(f.calls->acceptCall()));
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.calls->error(), std::optional<QString>("Failed to join call"));
        QVERIFY(log.contains("Accept call error: "));
        f.pump();
        QCOMPARE(f.sent("call_accept").size(), 0);
        QVERIFY(f.rooms.rooms.empty());
    }

    // The caller hung up while this side was still joining: the answer is
    // dropped, no accept goes out and no room is joined for a dead call.
    void callerHangsUpWhileAnswerIsJoining() {
        Fixture f;
        f.push(kRinging);
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        // The join reply is delayed 300 ms so that call_ended arrives while accept is still
        // waiting. The late reply must not revive the call, and the ended state turns idle after 2
        // s of virtual time.
        auto slow = HttpReply::json(200, joinReply());
        slow.delayMs = 300;
        f.answer("POST", "/chat/calls/join/", slow);
        auto accepting = f.calls->acceptCall();
        f.push(R"({"type":"call_ended"})");
        QTRY_COMPARE(f.calls->state(), CallState::ended);
        QVERIFY(test::waitFor(accepting));
        f.pump();
        QCOMPARE(f.calls->state(), CallState::ended);
        QCOMPARE(f.sent("call_accept").size(), 0);
        QVERIFY(f.rooms.rooms.empty());
        f.backend.clock.advance(2s);
        QCOMPARE(f.calls->state(), CallState::idle);
    }

    void incomingCallWithoutIdCannotBeAnswered() {
        Fixture f;
        // This ring has no call_id. It still rings, but accept, reject and end must each finish
        // without any HTTP request or socket frame and leave the state ringing; only the remote
        // call_rejected frame ends it.
        f.push(incomingCall({{"room_name", "room-5"}, {"caller_id", 9}, {"caller_name", "Ada"}}));
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.calls->callId(), std::nullopt);
        QVERIFY(test::waitFor(f.calls->acceptCall()));
        QVERIFY(test::waitFor(f.calls->rejectCall()));
        QVERIFY(test::waitFor(f.calls->endCall()));
        f.pump();
        QCOMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.backend.server.requests().size(), 0);
        QVERIFY(f.sent("call_accept").isEmpty() && f.sent("call_reject").isEmpty());

        f.push(R"({"type":"call_rejected"})");
        QTRY_COMPARE(f.calls->state(), CallState::ended);
        f.backend.clock.advance(2s);
        QCOMPARE(f.calls->state(), CallState::idle);
    }

    void incomingCallReplacesAConnectedCall() {
        Fixture f;
        f.answerCall();
        QCOMPARE(f.calls->state(), CallState::connected);
        // A new ring while connected replaces the call. The caller is built only from the frame,
        // so email stays empty, isOnline stays false and caller_avatar becomes avatarUrl.
        f.push(incomingCall({{"call_id", 88},
                             {"room_name", "room-88"},
                             {"caller_id", 12},
                             {"caller_name", "Grace Hopper"},
                             {"caller_avatar", "/media/g.png"}}));
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.calls->callId(), std::optional<qint64>(88));
        QCOMPARE(f.calls->roomName(), std::optional<QString>("room-88"));
        const UserMini caller = *f.calls->otherUser();
        QCOMPARE(caller.id, 12);
        QCOMPARE(caller.fullName(), QString("Grace Hopper"));
        QCOMPARE(caller.avatarUrl, std::optional<QString>("/media/g.png"));
        QCOMPARE(caller.email, QString());
        QCOMPARE(caller.isOnline, false);
    }

    // caller_name is split at spaces into the first word and the last word, so middle words are
    // dropped. A single word leaves the last name empty, a missing name leaves both fields empty,
    // and a number shows as its digits.
    void callerNameSplit_data() {
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("one word") << QJsonValue("Ada") << "Ada"
                                  << "";
        QTest::newRow("two words") << QJsonValue("Ada Lovelace") << "Ada"
                                   << "Lovelace";
        QTest::newRow("three words") << QJsonValue("Ada King Lovelace") << "Ada"
                                     << "Lovelace";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << ""
                                 << "";
        QTest::newRow("number") << QJsonValue(42) << "42"
                                << "";
    }
    void callerNameSplit() {
        QFETCH(QJsonValue, name);
        QFETCH(QString, first);
        QFETCH(QString, last);
        Fixture f;
        QJsonObject fields{{"call_id", 1}, {"room_name", "r"}};
        if (!name.isUndefined())
            fields.insert("caller_name", name);
        f.push(incomingCall(fields));
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.calls->otherUser()->firstName, first);
        QCOMPARE(f.calls->otherUser()->lastName, last);
        // These frames carry no caller_id, so the id stays 0.
        QCOMPARE(f.calls->otherUser()->id, 0);
    }

    void malformedIncomingCallChangesNothing() {
        Fixture f;
        // A call_id given as text must make the whole frame ignored: after 150 ms of real time the
        // state is still idle and no changed signal has fired.
        f.push(incomingCall({{"call_id", "not a number"}, {"caller_id", 9}}));
        f.pump(150);
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.notifications, 0);
    }

    void slowMediaIsAbandonedAfter15Seconds() {
        test::LogCapture log;
        Fixture f;
        // The room connect is held open. The initiate future must stay pending through 14999 ms of
        // virtual time and finish at exactly 15000 ms, with the call still outgoing and the
        // audio-only warning set.
        f.rooms.script.connect = MediaRoomScript::Connect::hold;
        f.answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply()));
        auto placing = f.calls->initiateCall(9, user(9, "Ada", "Lovelace"));
        QTRY_VERIFY(f.rooms.last() != nullptr);
        f.backend.clock.advance(14999ms);
        f.pump();
        QVERIFY(!placing.isFinished());
        f.backend.clock.advance(1ms);
        QVERIFY(test::waitFor(placing));
        QCOMPARE(f.calls->state(), CallState::outgoing);
        QCOMPARE(f.calls->error(), std::optional<QString>(kVideoUnavailable));
        QCOMPARE(f.calls->mediaConnected(), false);
        QVERIFY(log.contains("LiveKit connect error: "));
        // The abandoned room is left, so a late join cannot bring media back.
        auto* room = f.rooms.last();
        QTRY_COMPARE(room->disposeCalls, 1);
        QCOMPARE(f.calls->room(), nullptr);
        // The abandoned room's connect is completed late; this must not set a local participant or
        // change the state.
        room->finishConnect();
        f.pump();
        QCOMPARE(f.calls->localParticipant(), nullptr);
        QCOMPARE(f.calls->state(), CallState::outgoing);
    }

    void failedMediaConnectKeepsTheCall() {
        Fixture f;
        f.rooms.script.connect = MediaRoomScript::Connect::fail;
        // The 100-character error is expected as "Failed to connect: " followed by only 80 of
        // those characters, so the room step cuts the message to 80 characters before the
        // audio-only warning replaces it.
        f.rooms.script.connectError = QString(100, QChar('x'));
        f.answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply()));
        // Watch the warning the room step itself sets before the call replaces it.
        QStringList errors;
        QObject::connect(f.calls.get(), &CallProvider::changed,
                         [&] { errors << f.calls->error().value_or(QString()); });
        QVERIFY(test::waitFor(f.calls->initiateCall(9, user(9, "Ada", "Lovelace"))));
        QVERIFY(errors.contains("Failed to connect: " + QString(80, QChar('x'))));
        QCOMPARE(f.calls->error(), std::optional<QString>(kVideoUnavailable));
        QCOMPARE(f.calls->state(), CallState::outgoing);
    }

    // Rejecting always posts rejected true and returns to idle, but the call_reject frame goes out
    // only when the end request succeeded, as the 500 row shows.
    void rejectingAnIncomingCall_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("rejectSent");
        QTest::newRow("service took it") << 200 << true;
        QTest::newRow("service failed") << 500 << false;
    }
    void rejectingAnIncomingCall() {
        QFETCH(int, status);
        QFETCH(bool, rejectSent);
        Fixture f;
        f.notifier.startCallRingtone();
        f.push(kRinging);
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        f.answer("POST", "/chat/calls/77/end/", HttpReply::json(status, {}));
        QVERIFY(test::waitFor(f.calls->rejectCall()));
        QVERIFY(!f.notifier.isRinging());
        QCOMPARE(f.lastBody("/chat/calls/77/end/"), QJsonObject({{"rejected", true}}));
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.calls->callId(), std::nullopt);
        f.pump();
        QCOMPARE(f.sent("call_reject").size(), rejectSent ? 1 : 0);
        if (rejectSent)
            QCOMPARE(f.wsServer.received().filter("call_reject").first(),
                     QString(R"({"action":"call_reject","caller_id":9,"call_id":77})"));
    }

    // What the other side does while the caller is still joining the room wins
    // over the caller's own return to waiting.
    void answerWhileCallerIsJoiningStaysInForce_data() {
        // An empty event stands for this side hanging up with endCall, which must end at idle
        // rather than ended.
        QTest::addColumn<QString>("event");
        QTest::addColumn<CallState>("after");
        QTest::newRow("accepted") << R"({"type":"call_accepted"})" << CallState::connected;
        QTest::newRow("rejected") << R"({"type":"call_rejected"})" << CallState::ended;
        QTest::newRow("ended") << R"({"type":"call_ended"})" << CallState::ended;
        QTest::newRow("hung up here") << "" << CallState::idle;
    }
    void answerWhileCallerIsJoiningStaysInForce() {
        QFETCH(QString, event);
        QFETCH(CallState, after);
        Fixture f;
        // The room connect is held while the other side answers, rejects or ends, or while this
        // side hangs up. Releasing the connect afterwards and letting initiate finish must not
        // move the state back to outgoing.
        f.rooms.script.connect = MediaRoomScript::Connect::hold;
        f.answer("POST", "/chat/calls/initiate/", HttpReply::json(200, initiateReply()));
        auto placing = f.calls->initiateCall(9, user(9, "Ada", "Lovelace"));
        QTRY_VERIFY(f.rooms.last() != nullptr);
        QTRY_COMPARE(f.calls->callId(), std::optional<qint64>(41));
        if (event.isEmpty()) {
            f.answer("POST", "/chat/calls/41/end/", HttpReply::json(200, {}));
            QVERIFY(test::waitFor(f.calls->endCall()));
        } else {
            f.push(event);
            QTRY_COMPARE(f.calls->state(), after);
        }
        f.rooms.last()->finishConnect();
        QVERIFY(test::waitFor(placing));
        f.pump();
        QCOMPARE(f.calls->state(), after);
    }

    void remoteEndShowsEndedForTwoSeconds() {
        Fixture f;
        f.answerCall();
        auto* room = f.rooms.last();
        // A remote end disconnects and disposes the room once each. The call shows ended through
        // 1999 ms of virtual time, becomes idle at exactly 2000 ms, and then the other user is
        // cleared.
        f.push(R"({"type":"call_ended"})");
        QTRY_COMPARE(f.calls->state(), CallState::ended);
        QTRY_COMPARE(room->disposeCalls, 1);
        QCOMPARE(room->disconnectCalls, 1);
        f.backend.clock.advance(1999ms);
        QCOMPARE(f.calls->state(), CallState::ended);
        f.backend.clock.advance(1ms);
        QCOMPARE(f.calls->state(), CallState::idle);
        QCOMPARE(f.calls->otherUser(), std::nullopt);
    }

    void newRingDuringEndedIsNotReset() {
        Fixture f;
        f.answerCall();
        f.push(R"({"type":"call_rejected"})");
        QTRY_COMPARE(f.calls->state(), CallState::ended);
        // The pending return to idle must not reset a call that rang in the meantime: five seconds
        // later, call 90 is still ringing.
        f.push(incomingCall({{"call_id", 90}, {"room_name", "room-90"}, {"caller_id", 3}}));
        QTRY_COMPARE(f.calls->state(), CallState::ringing);
        f.backend.clock.advance(5s);
        QCOMPARE(f.calls->state(), CallState::ringing);
        QCOMPARE(f.calls->callId(), std::optional<qint64>(90));
    }

    void roomEventsFollowTheOtherParticipant() {
        test::LogCapture log;
        Fixture f;
        f.answerCall();
        auto* room = f.rooms.last();
        // A joined call has no remote participant until one enters the room.
        QCOMPARE(f.calls->remoteParticipant(), nullptr);

        const int before = f.notifications;
        room->participantJoins("PA_ada");
        QCOMPARE(f.calls->remoteParticipant()->sid(), QString("PA_ada"));
        room->publishVideo("PA_ada", true);
        room->unsubscribeVideo("PA_ada");
        QCOMPARE(f.notifications, before + 4); // joined, published, subscribed, unsubscribed

        // A leave for a sid that is not the tracked participant changes nothing and emits no
        // signal.
        room->participantLeaves("PA_stranger");
        QCOMPARE(f.calls->remoteParticipant()->sid(), QString("PA_ada"));
        QCOMPARE(f.notifications, before + 4);
        room->participantLeaves("PA_ada");
        QCOMPARE(f.calls->remoteParticipant(), nullptr);

        room->participantJoins("PA_ada2");
        // Losing the room connection counts as a media-only loss: the call stays connected,
        // mediaConnected turns false and the remote participant is cleared.
        room->dropConnection();
        QVERIFY(log.contains("LiveKit room disconnected (media only) — keeping call"));
        QCOMPARE(f.calls->mediaConnected(), false);
        QCOMPARE(f.calls->remoteParticipant(), nullptr);
        QCOMPARE(f.calls->state(), CallState::connected);
    }

    void microphoneFailureJoinsMuted() {
        test::LogCapture log;
        Fixture f;
        // A microphone error while joining leaves the call connected with media and no
        // user-visible error; the call is only muted, and the reason is logged.
        f.rooms.script.microphoneError = "no input device";
        f.answerCall();
        QCOMPARE(f.calls->isMuted(), true);
        QCOMPARE(f.calls->mediaConnected(), true);
        QCOMPARE(f.calls->error(), std::nullopt);
        QCOMPARE(f.calls->state(), CallState::connected);
        QVERIFY(log.contains("Microphone enable failed: no input device"));
    }

    void togglesWithAMediaParticipant() {
        test::LogCapture log;
        Fixture f;
        f.answerCall();
        auto local = f.rooms.last()->local();

        // Each toggle here goes through the local participant. A failed mute flips the flag back,
        // and a failed camera leaves it off with a short error. A failed screen share sets its own
        // error. The speaker is a plain flag that starts on.
        QVERIFY(test::waitFor(f.calls->toggleMute()));
        QCOMPARE(f.calls->isMuted(), true);
        QCOMPARE(local->microphone, false);
        local->microphoneError = "device lost";
        QVERIFY(test::waitFor(f.calls->toggleMute()));
        QCOMPARE(f.calls->isMuted(), true); // flipped back
        QVERIFY(log.contains("Toggle mute error: device lost"));

        local->cameraError = "no camera";
        QVERIFY(test::waitFor(f.calls->toggleCamera()));
        QCOMPARE(f.calls->isCameraOn(), false);
        QCOMPARE(f.calls->error(), std::optional<QString>("Camera unavailable"));
        QVERIFY(log.contains("Toggle camera error: no camera"));
        local->cameraError.reset();
        QVERIFY(test::waitFor(f.calls->toggleCamera()));
        QCOMPARE(f.calls->isCameraOn(), true);
        QCOMPARE(local->camera, true);

        QVERIFY(test::waitFor(f.calls->toggleScreenShare()));
        QCOMPARE(local->screenShare, true);
        QVERIFY(test::waitFor(f.calls->toggleScreenShare()));
        QCOMPARE(local->screenShare, false);
        local->screenShareError = "not supported";
        QVERIFY(test::waitFor(f.calls->toggleScreenShare()));
        QCOMPARE(f.calls->error(),
                 std::optional<QString>("Screen share unavailable on this device"));
        QVERIFY(log.contains("Screen share toggle error: not supported"));

        f.calls->toggleSpeaker();
        QCOMPARE(f.calls->isSpeakerOn(), false);
    }

    void togglesWithoutMediaOnlyFlipFlags() {
        Fixture f(UnavailableMediaRoom::factory());
        f.answerCall();
        const int before = f.notifications;
        // Without media, mute and camera only flip their flags and emit one changed each, while
        // screen share emits nothing.
        QVERIFY(test::waitFor(f.calls->toggleMute()));
        QVERIFY(test::waitFor(f.calls->toggleCamera()));
        QVERIFY(test::waitFor(f.calls->toggleScreenShare()));
        QCOMPARE(f.calls->isMuted(), true);
        QCOMPARE(f.calls->isCameraOn(), true);
        QCOMPARE(f.notifications, before + 2); // screen share does nothing
        // resetCall restores the defaults: unmuted, camera off, speaker on, mediaConnected true
        // and no error.
        f.calls->resetCall();
        QCOMPARE(f.calls->isMuted(), false);
        QCOMPARE(f.calls->isCameraOn(), false);
        QCOMPARE(f.calls->isSpeakerOn(), true);
        QCOMPARE(f.calls->mediaConnected(), true);
        QCOMPARE(f.calls->error(), std::nullopt);
    }

    void leavingErrorsAreLoggedAndTheCallStillEnds() {
        test::LogCapture log;
        Fixture f;
        // Errors from the room's disconnect and dispose are only logged; endCall still brings the
        // call to idle.
        f.rooms.script.disconnectError = "already gone";
        f.rooms.script.disposeError = "busy";
        f.answerCall();
        f.answer("POST", "/chat/calls/77/end/", HttpReply::json(200, {}));
        QVERIFY(test::waitFor(f.calls->endCall()));
        QCOMPARE(f.calls->state(), CallState::idle);
        QVERIFY(log.contains("Room disconnect error: already gone"));
        QVERIFY(log.contains("Room dispose error: busy"));
    }

    void loadingTheCallHistory() {
        test::LogCapture log;
        Fixture f;
        const QJsonObject entry{{"id", 3},
                                {"room_name", "r"},
                                {"status", "missed"},
                                {"direction", "incoming"},
                                {"other_user", QJsonObject{{"id", 9}, {"first_name", "Ada"}}},
                                {"duration", QJsonValue::Null},
                                {"started_at", "2026-01-15T10:00:00Z"},
                                {"answered_at", QJsonValue::Null},
                                {"ended_at", QJsonValue::Null}};
        f.answer("GET", "/chat/calls/logs/",
                 HttpReply::json(200, {{"logs", QJsonArray{entry, entry}}}));
        // isLoadingLogs is true from the call until the future finishes. Logs are requested with
        // limit 50 and offset 0, and the reply is read both as an object with a logs array and as
        // a bare array.
        auto loading = f.calls->loadCallLogs();
        QCOMPARE(f.calls->isLoadingLogs(), true);
        QVERIFY(test::waitFor(loading));
        QCOMPARE(f.calls->isLoadingLogs(), false);
        QCOMPARE(f.calls->callLogs().size(), 2);
        QVERIFY(f.calls->callLogs().first().isMissed());
        QCOMPARE(f.calls->callLogs().first().otherUser.id, 9);
        QCOMPARE(f.backend.server.requestsTo(f.route("/chat/calls/logs/")).last().query,
                 QString("limit=50&offset=0"));

        // One mistyped entry fails the whole load; the old list stays.
        QJsonObject bad = entry;
        // A duration given as text, instead of a number or null, is the mistyped field that fails
        // the load.
        bad.insert("duration", "65");
        f.answer("GET", "/chat/calls/logs/",
                 HttpReply::raw(200, QJsonDocument(QJsonArray{entry, bad}).toJson(),
                                "application/json"));
        QVERIFY(test::waitFor(f.calls->loadCallLogs()));
        QCOMPARE(f.calls->callLogs().size(), 2);
        QCOMPARE(f.calls->isLoadingLogs(), false);
        QVERIFY(log.contains("Load call logs error: "));

        // The bare list form is read too.
        f.answer(
            "GET", "/chat/calls/logs/",
            HttpReply::raw(200, QJsonDocument(QJsonArray{entry}).toJson(), "application/json"));
        QVERIFY(test::waitFor(f.calls->loadCallLogs()));
        QCOMPARE(f.calls->callLogs().size(), 1);
    }

    void disposingLeavesTheRoom() {
        Fixture f;
        f.answerCall();
        auto room = f.rooms.rooms.back();
        // Destroying the provider with a live call must leave its room, running disconnect and
        // dispose once each.
        f.calls.reset();
        QTRY_COMPARE(room->disposeCalls, 1);
        QCOMPARE(room->disconnectCalls, 1);
        // The socket no longer reaches a provider that is gone.
        f.push(kRinging);
        f.pump();
    }
};

// Runs the test class with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestCallProvider)
#include "tst_call_provider.moc"
