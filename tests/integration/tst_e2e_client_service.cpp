// The client's own layers against the real reference service: two colleagues
// sign in, see each other, and exchange a message live over the socket.
#include "config/api_config.h"
#include "core/clock.h"
#include "core/random.h"
#include "providers/auth_provider.h"
#include "providers/chat_provider.h"
#include "providers/group_provider.h"
#include "providers/presence_provider.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/outbox_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "services/websocket_service.h"
#include "services/window_focus.h"
#include "support/fake_connectivity_monitor.h"
#include "support/fake_idle_probe.h"
#include "support/fake_secret_protector.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

// The one password for every seeded account: it is handed to the service as --demo-password, used
// for both sign-ins, and checked against each captured log line at the end of the first test.
const QString kPassword = QStringLiteral("e2e-demo-pass");

// Window-focus double that starts focused; the receipt check in the second test needs Bob's window
// focused for the message to turn "read".
struct Focus final : WindowFocus {
    bool focused = true;
    bool isWindowFocused() const override { return focused; }
};

// One signed-in desktop client, wired as the program wires it.
struct Client {
    // Declared first because members are built in declaration order, so the directory must exist
    // before prefs takes its path, and each later member takes references to earlier ones.
    QTemporaryDir dir;
    SystemClock clock;
    SystemRandom random;
    test::FakeSecretProtector protector;
    test::FakeIdleProbe idle;
    test::FakeConnectivityMonitor connectivity;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    StorageService storage{prefs, protector};
    TokenRefresher refresher{storage, clock};
    ApiService api{storage, refresher, clock};
    WebSocketService socket;
    AuthService auth{api, storage, clock};
    AuthProvider session{auth, storage, socket, refresher};
    ChatService chat{api};
    PresenceProvider presence{socket};
    OutboxService outbox{prefs};
    Focus focus;
    // Every frame the socket delivered, in arrival order, filled by the "*" handler in the
    // constructor; frameOf searches it.
    QList<QJsonObject> frames;
    // Made after the sign-in, with the signed-in user, as start-up does.
    std::unique_ptr<ChatProvider> chats;
    std::unique_ptr<GroupProvider> groups;

    // The socket is built in the initializer list because its refresh callback captures this;
    // refresher is declared earlier, so it already exists when the lambda is stored.
    Client()
        : socket(storage, QUrl(ApiConfig::origin()), clock, random, idle, connectivity,
                 [this] { return refresher.refreshAccessToken(); }) {
        // Blocks until storage is ready, so tokens can be saved and read before any sign-in
        // starts.
        storage.init().waitForFinished();
        outbox.init();
        // "*" collects frames of every type, so the tests can look for confirmations and new
        // messages without per-type handlers.
        socket.on("*", [this](const QJsonObject& frame) { frames.append(frame); });
    }
    // Drops the providers before disconnecting the socket, while the services they hold references
    // to still exist.
    ~Client() {
        chats.reset();
        groups.reset();
        socket.disconnect();
    }

    // Call only after sign-in: before that currentUserId is empty and value_or makes the
    // providers' own id 0.
    void makeStates() {
        const qint64 me = session.currentUserId().value_or(0);
        chats = std::make_unique<ChatProvider>(chat, socket, presence, outbox, storage, focus,
                                               clock, random, me);
        groups = std::make_unique<GroupProvider>(chat, socket, presence, outbox, clock, random, me);
    }

    // Linear search of the open conversation's messages; needs makeStates first, and the pointer
    // is only good until that list changes, which is why callers look it up again on each retry.
    const ChatMessage* message(qint64 id) const {
        for (const ChatMessage& m : chats->messages())
            if (m.id() == id)
                return &m;
        return nullptr;
    }

    // Returns the first frame whose "type" matches and whose key field equals value, or nullopt if
    // none has arrived yet.
    std::optional<QJsonObject> frameOf(const QString& type, const QString& key,
                                       const QJsonValue& value) const {
        for (const QJsonObject& f : frames)
            if (f.value("type").toString() == type && f.value(key) == value)
                return f;
        return std::nullopt;
    }
};

} // namespace

// One service process is started in initTestCase and shared by every test, then stopped in
// cleanupTestCase.
class TestE2eClientService : public QObject {
    Q_OBJECT

    QTemporaryDir _data;
    QProcess _service;
    QStringList _emails;

private slots:
    void initTestCase() {
        _service.setProgram(QStringLiteral(SELVARIN_SERVICE_PATH));
        // Port 0 lets the system pick a free port, so the real origin is read back from the
        // service's standard output.
        _service.setArguments({"--data", _data.path(), "--listen", "127.0.0.1:0", "--seed-demo",
                               "--demo-password", kPassword, "--access-ttl", "900"});
        // Keeps standard error out of the text the patterns below are matched against.
        _service.setProcessChannelMode(QProcess::SeparateChannels);
        _service.start();
        QVERIFY(_service.waitForStarted());
        const QRegularExpression listening("listening on (http://[0-9.]+:[0-9]+)");
        const QRegularExpression colleague("demo colleague: (\\S+)");
        QString origin;
        QByteArray out;
        // Rescans all output gathered so far on each pass, so a line split across two reads still
        // matches; gives up after 30 seconds.
        QDeadlineTimer deadline(30000);
        while (origin.isEmpty() && !deadline.hasExpired()) {
            _service.waitForReadyRead(500);
            out += _service.readAllStandardOutput();
            const QString text = QString::fromUtf8(out);
            if (auto m = listening.match(text); m.hasMatch())
                origin = m.captured(1);
            auto it = colleague.globalMatch(text);
            // Rebuilt from scratch each pass because the whole text is rescanned, which would
            // otherwise add each address again.
            _emails.clear();
            while (it.hasNext())
                _emails << it.next().captured(1);
        }
        // On failure prints everything the service wrote, to show why no address appeared.
        QVERIFY2(!origin.isEmpty(), out.constData());
        // The tests sign in as the first two colleagues, so at least two must be listed.
        QVERIFY(_emails.size() >= 2);
        // Must be set before any Client exists, since the socket is built with
        // ApiConfig::origin().
        ApiConfig::setOrigin(origin);
    }

    void cleanupTestCase() {
        _service.terminate();
        // A normal shutdown on terminate is expected to exit with code 0 within ten seconds.
        QVERIFY(_service.waitForFinished(10000));
        QCOMPARE(_service.exitCode(), 0);
    }

    void colleaguesSignInAndTalkLive() {
        // Created before the clients so it captures every line logged during sign-in, sending and
        // refresh.
        test::LogCapture log;
        Client ann, bob;
        QVERIFY(test::waitFor(ann.session.login(_emails[0], kPassword), 30000));
        QVERIFY2(ann.session.isLoggedIn(), qPrintable(ann.session.error().value_or("")));
        QVERIFY(test::waitFor(bob.session.login(_emails[1], kPassword), 30000));
        QVERIFY(bob.session.isLoggedIn());
        const qint64 annId = *ann.session.currentUserId();
        const qint64 bobId = *bob.session.currentUserId();
        QVERIFY(annId != bobId);

        // Both sockets come up at their first frame.
        QTRY_VERIFY_WITH_TIMEOUT(ann.socket.isConnected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(bob.socket.isConnected(), 15000);

        // Bob is among Ann's contacts.
        QFuture<QList<Contact>> contacts = ann.chat.getContacts();
        QVERIFY(test::waitFor(contacts));
        bool found = false;
        for (const Contact& c : contacts.result())
            found |= c.user.id == bobId;
        QVERIFY(found);

        // A message goes out, is confirmed with the same temp id and arrives.
        const QString tempId = uuidV4(ann.random);
        ann.socket.sendMessage("Hello Bob, from the end-to-end test", bobId, tempId);
        // The service's confirmation carries back the same temp_id the client sent.
        QTRY_VERIFY_WITH_TIMEOUT(ann.frameOf("message_sent", "temp_id", tempId).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            bob.frames.size() > 0 &&
                std::any_of(bob.frames.begin(), bob.frames.end(),
                            [](const QJsonObject& f) { return f.value("type") == "new_message"; }),
            10000);

        // The same temp id again is the same message, not a second one.
        ann.socket.sendMessage("Hello Bob, from the end-to-end test", bobId, tempId);
        QFuture<MessagePage> page = bob.chat.getMessages(annId);
        QVERIFY(test::waitFor(page));
        int copies = 0;
        for (const ChatMessage& m : page.result().messages)
            copies += m.content() == "Hello Bob, from the end-to-end test" ? 1 : 0;
        QCOMPARE(copies, 1);

        // The refresh token rotates; the old one is refused afterwards.
        const QString oldRefresh = *ann.storage.refreshToken();
        QFuture<RefreshResult> renewed = ann.refresher.refreshAccessToken();
        QVERIFY(test::waitFor(renewed));
        QCOMPARE(renewed.result(), RefreshResult::ok);
        QVERIFY(*ann.storage.refreshToken() != oldRefresh);
        // A separate client with its own storage, holding only the old refresh token and a junk
        // access token, so it can replay the old token.
        Client thief;
        thief.storage.saveTokens("stale", oldRefresh);
        QFuture<RefreshResult> replay = thief.refresher.refreshAccessToken();
        QVERIFY(test::waitFor(replay));
        // The service refuses the rotated token, which the refresher reports as expired.
        QCOMPARE(replay.result(), RefreshResult::expired);

        // No password or token ever reached a log line.
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
            QVERIFY2(!line.contains(oldRefresh), qPrintable(line));
            QVERIFY2(!line.contains(*ann.storage.refreshToken()), qPrintable(line));
        }

        QVERIFY(test::waitFor(bob.session.logout(), 15000));
        QVERIFY(!bob.session.isLoggedIn());
    }

    // The conversation states of two clients follow each other live: a
    // message with its receipts, a reaction, an edit, typing, a deletion for
    // everyone, and a group message, all through the real service.
    void conversationStatesFollowEachOther() {
        Client ann, bob;
        QVERIFY(test::waitFor(ann.session.login(_emails[0], kPassword), 30000));
        QVERIFY(test::waitFor(bob.session.login(_emails[1], kPassword), 30000));
        const qint64 annId = *ann.session.currentUserId();
        const qint64 bobId = *bob.session.currentUserId();
        // Providers are made only now, with the real user ids from the sign-ins.
        ann.makeStates();
        bob.makeStates();
        QTRY_VERIFY_WITH_TIMEOUT(ann.socket.isConnected() && bob.socket.isConnected(), 15000);

        QVERIFY(test::waitFor(ann.chats->loadContacts(), 15000));
        QVERIFY(ann.chats->getContactForUser(bobId).has_value());
        // Both sides open the conversation, so Bob's open view can mark the message read.
        QVERIFY(test::waitFor(ann.chats->openConversation(bobId), 15000));
        QVERIFY(test::waitFor(bob.chats->openConversation(annId), 15000));

        // Sent, confirmed in place, shown to Bob, and read by him (his window
        // has the focus and the conversation is open).
        QSignalSpy confirmed(ann.chats.get(), &ChatProvider::messageConfirmed);
        const QString tempId = ann.chats->sendTextMessage("Live from the state objects");
        QVERIFY(!tempId.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), 1, 10000);
        // The signal carries the temp id first and the confirmed message second.
        QCOMPARE(confirmed.first().at(0).toString(), tempId);
        const qint64 id = confirmed.first().at(1).value<ChatMessage>().id();
        QVERIFY(id != 0);
        // Confirmed in place: the first message now has the service's id.
        QCOMPARE(ann.chats->messages().first().id(), id);
        // A confirmed send leaves nothing waiting in the outbox.
        QVERIFY(ann.outbox.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(bob.message(id) != nullptr, 10000);
        QCOMPARE(bob.message(id)->content(), QString("Live from the state objects"));
        QTRY_COMPARE_WITH_TIMEOUT(ann.message(id)->status(), QString("read"), 10000);

        // Bob reacts; Ann sees the service's set.
        bob.chats->toggleReaction(id, "👍");
        // The reaction set comes from the service, so it must equal exactly Bob's id.
        QTRY_VERIFY_WITH_TIMEOUT(ann.message(id)->reactions().usersOf("👍") == QList<qint64>{bobId},
                                 10000);

        // Ann edits and types; Bob sees both.
        ann.socket.editMessage(id, "Live, edited");
        QTRY_COMPARE_WITH_TIMEOUT(bob.message(id)->content(), QString("Live, edited"), 10000);
        QVERIFY(bob.message(id)->isEdited());
        ann.chats->sendTypingIndicator(true);
        QTRY_VERIFY_WITH_TIMEOUT(bob.chats->isUserTyping(annId), 10000);

        // Ann deletes it for everyone.
        ann.socket.deleteMessage(id, "everyone");
        // A deletion for everyone clears the content on Bob's side as well.
        QTRY_VERIFY_WITH_TIMEOUT(bob.message(id)->deletedForEveryone(), 10000);
        QCOMPARE(bob.message(id)->content(), QString());

        // A group message: Bob does not have the group open, so it counts
        // as unread for him and tops his list.
        QVERIFY(test::waitFor(ann.groups->loadGroups(), 15000));
        QVERIFY(test::waitFor(bob.groups->loadGroups(), 15000));
        // 0 means the "General" group was not found.
        qint64 general = 0;
        for (const Group& g : ann.groups->groups())
            if (g.name == "General")
                general = g.id;
        QVERIFY(general != 0);
        QVERIFY(test::waitFor(ann.groups->openGroupChat(general), 15000));
        QSignalSpy groupConfirmed(ann.groups.get(), &GroupProvider::messageConfirmed);
        QVERIFY(!ann.groups->sendTextMessage("Hello, everyone").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(groupConfirmed.size(), 1, 10000);
        // Bob has not opened the group, so its unread count goes to 1 rather than being marked
        // read.
        QTRY_COMPARE_WITH_TIMEOUT(bob.groups->getUnreadCount(general), 1, 10000);
        QCOMPARE(bob.groups->groups().first().id, general);
        QCOMPARE(bob.groups->groups().first().lastMessage->content,
                 std::optional<QString>("Hello, everyone"));
    }
};

// Runs the tests under a non-GUI application, whose event loop the QTRY waits and signal spies
// need.
QTEST_GUILESS_MAIN(TestE2eClientService)
#include "tst_e2e_client_service.moc"
