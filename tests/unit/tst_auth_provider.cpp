/*
 * Tests AuthProvider, which turns sign-in, sign-up, auto-login and logout calls into session state
 * that views bind to, over the same scripted server as the service tests. ProviderFixture extends
 * BackendFixture with a fake realtime link, whose connect and disconnect counts show when the
 * provider opens or closes the live connection. It also adds a log capture, used to check that no
 * token or password is ever logged. Each test scripts the auth routes, awaits the provider's
 * future, then checks its state, the stored session and the link counts.
 */
#include "core/json.h"
#include "providers/auth_provider.h"
#include "services/preference_keys.h"
#include "support/backend_fixture.h"
#include "support/fake_realtime_link.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace selvarin;
using test::HttpReply;

namespace {

// The profile as the service sends it; storedSession(kUser) caches all of it, role included.
const QJsonObject kUser{{"id", 42},
                        {"email", "ana@acme.test"},
                        {"first_name", "Ana"},
                        {"last_name", "Silva"},
                        {"is_company_admin", true},
                        {"avatar_url", "/media/ana.png"},
                        {"is_online", true},
                        {"role", QJsonObject{{"id", 1}, {"name", "Lead"}}}};

// A full sign-in answer: both tokens, the user and a subscription.
QJsonObject signInAnswer() {
    return {{"access", "acc-9"},
            {"refresh", "ref-9"},
            {"user", kUser},
            {"subscription", QJsonObject{{"status", "active"}}}};
}

struct ProviderFixture : test::BackendFixture {
    // Declared before provider, so it is built first and destroyed after it; the base fixture's
    // members, which provider also uses, come earlier still.
    test::FakeRealtimeLink socket;
    AuthProvider provider{auth, storage, socket, refresher};
    test::LogCapture log;

    // A session left by an earlier run: tokens and the cached profile.
    void storedSession(const QJsonObject& cachedProfile) {
        // Writes what a previous run leaves: both tokens, the user id 42 and the profile as
        // compact JSON text.
        storage.saveTokens("acc-old", "ref-old");
        storage.saveUserId(42);
        storage.saveUserData(
            QString::fromUtf8(QJsonDocument(cachedProfile).toJson(QJsonDocument::Compact)));
    }
    // Every captured line is checked against each token and the password used in these tests.
    void assertNoTokenLogged() const {
        for (const QString& line : log.lines())
            for (const char* secret : {"acc-9", "ref-9", "acc-old", "ref-old", "acc-new", "pw-123"})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
    }
};

// qFatal ends the whole test run if the future never finishes, since there would be no result to
// return.
template <typename T> T await(QFuture<T> future) {
    if (!test::waitFor(future))
        qFatal("operation did not finish");
    return future.result();
}

// Builds the error the service raises for an answered request, with its status and decoded body.
ApiError answered(int status, const QJsonValue& body) {
    ApiError e(ApiError::Kind::badResponse, "Request failed with status code");
    e.setResponse(status, body);
    return e;
}

} // namespace

class TestAuthProvider : public QObject {
    Q_OBJECT
private slots:
    void extractError_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        auto ptr = [](auto e) { return std::make_exception_ptr(e); };
        // _extractError prefers error over message, skips null values, prints a list as [a, b] and
        // a number as its digits.
        QTest::newRow("detail text")
            << ptr(answered(400, QJsonObject{{"detail", "Bad code"}})) << "Bad code";
        QTest::newRow("error before message")
            << ptr(answered(400, QJsonObject{{"message", "m"}, {"error", "e"}})) << "e";
        QTest::newRow("null detail skipped")
            << ptr(answered(400, QJsonObject{{"detail", QJsonValue::Null}, {"message", "m"}}))
            << "m";
        QTest::newRow("message list")
            << ptr(answered(400, QJsonObject{{"message", QJsonArray{"too short", "too common"}}}))
            << "[too short, too common]";
        QTest::newRow("number") << ptr(answered(429, QJsonObject{{"detail", 30}})) << "30";
        // When an object body holds no usable text, or there is no response at all, the generic
        // retry text is used.
        QTest::newRow("no known key")
            << ptr(answered(500, QJsonObject{{"x", 1}})) << "Request failed. Please try again.";
        QTest::newRow("body not an object")
            << ptr(answered(502, QJsonValue("<html>Bad gateway</html>")))
            << "Request failed. Please try again.";
        QTest::newRow("list body")
            << ptr(answered(400, QJsonArray{"x"})) << "Request failed. Please try again.";
        QTest::newRow("no answer")
            << ptr(ApiError(ApiError::Kind::connectionError, "Connection refused"))
            << "Request failed. Please try again.";
        // Other std exceptions give their what() with the "Exception: " prefix removed; a thrown
        // non-exception gives the unexpected-error text.
        QTest::newRow("other exception")
            << ptr(std::runtime_error("Exception: Something broke")) << "Something broke";
        QTest::newRow("not an exception") << ptr(42) << "An unexpected error occurred";
    }
    void extractError() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        QCOMPARE(AuthProvider::_extractError(error), text);
    }

    void loginSignsInAndConnects() {
        ProviderFixture f;
        f.server.script("POST", f.route("/auth/login/"), {HttpReply::json(200, signInAnswer())});
        QSignalSpy changed(&f.provider, &AuthProvider::changed);
        // isLoading is already true and changed has fired once before the answer arrives; the end
        // of the call fires it a second time.
        auto result = f.provider.login("ana@acme.test", "pw-123");
        QVERIFY(f.provider.isLoading());
        QCOMPARE(changed.size(), 1);
        QVERIFY(await(result));
        QVERIFY(!f.provider.isLoading());
        QCOMPARE(changed.size(), 2);
        QVERIFY(f.provider.isLoggedIn());
        QCOMPARE(f.provider.user()->fullName(), QString("Ana Silva"));
        QCOMPARE(f.provider.subscription()->status, QString("active"));
        QCOMPARE(f.provider.currentUserId(), std::optional<qint64>(42));
        QCOMPARE(f.provider.error(), std::nullopt);
        // A successful login opens the realtime link once.
        QCOMPARE(f.socket.connects, 1);
        // What views bind to.
        QCOMPARE(f.provider.property("isLoggedIn").toBool(), true);
        QCOMPARE(f.provider.property("user").value<User>().email, QString("ana@acme.test"));
        f.assertNoTokenLogged();
    }

    void failedLoginKeepsTheSessionAndShowsTheText_data() {
        QTest::addColumn<HttpReply>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << HttpReply::json(401, {{"detail", "Invalid email or password"}})
                                 << "Invalid email or password";
        QTest::newRow("server error page") << HttpReply::raw(500, "<h1>oops</h1>", "text/html")
                                           << "Request failed. Please try again.";
        QTest::newRow("dropped") << HttpReply::broken(HttpReply::Fault::reset)
                                 << "Request failed. Please try again.";
        // A 200 that lacks the refresh token and the user is refused with its own text, not the
        // generic one.
        QTest::newRow("malformed success")
            << HttpReply::json(200, {{"access", "acc-9"}})
            << "The service sent an unexpected answer. Please try again.";
    }
    void failedLoginKeepsTheSessionAndShowsTheText() {
        QFETCH(HttpReply, answer);
        QFETCH(QString, text);
        ProviderFixture f;
        f.server.script("POST", f.route("/auth/login/"), {answer});
        QVERIFY(!await(f.provider.login("ana@acme.test", "pw-123")));
        QVERIFY(!f.provider.isLoading());
        QCOMPARE(f.provider.error(), std::optional(text));
        QVERIFY(!f.provider.isLoggedIn());
        QCOMPARE(f.provider.user(), std::nullopt);
        // No failure case opens the realtime link or leaves a user behind.
        QCOMPARE(f.socket.connects, 0);
        f.assertNoTokenLogged();
    }

    void signupAndCodeConfirmation() {
        ProviderFixture f;
        f.server.script("POST", f.route("/auth/signup/"),
                        {HttpReply::json(201, {{"detail", "sent"}})});
        f.server.script("POST", f.route("/auth/signup/verify-otp/"),
                        {HttpReply::json(400, {{"error", "Invalid code"}}),
                         HttpReply::json(200, {{"detail", "ok"}}),
                         HttpReply::json(200, signInAnswer())});
        QVERIFY(
            await(f.provider.signup("Acme", "ana@acme.test", "Ana", "Silva", "pw-123", "acme")));
        QCOMPARE(f.socket.connects, 0);

        // The first confirmation fails with the text from the error key.
        QVERIFY(!await(f.provider.verifySignupOtp("ana@acme.test", "000000")));
        QCOMPARE(f.provider.error(), std::optional<QString>("Invalid code"));
        // A confirmation without a user still counts, but signs nobody in.
        QVERIFY(await(f.provider.verifySignupOtp("ana@acme.test", "123456")));
        QCOMPARE(f.provider.error(), std::nullopt);
        QCOMPARE(f.provider.user(), std::nullopt);
        QCOMPARE(f.socket.connects, 0);
        // The third answer carries tokens and a user, so only it signs in and connects.
        QVERIFY(await(f.provider.verifySignupOtp("ana@acme.test", "123456")));
        QVERIFY(f.provider.isLoggedIn());
        QCOMPARE(f.provider.user()->id, 42);
        QCOMPARE(f.socket.connects, 1);
    }

    void autoLoginWithoutSessionDoesNothing() {
        ProviderFixture f;
        QSignalSpy changed(&f.provider, &AuthProvider::changed);
        auto result = f.provider.tryAutoLogin();
        // With nothing stored, the future is already finished on return and false, with no signal
        // and no request.
        QVERIFY(result.isFinished());
        QVERIFY(!result.result());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(f.server.requests().size(), 0);
    }

    void autoLoginOfflineKeepsTheCachedProfile() {
        ProviderFixture f;
        f.storedSession(kUser);
        ApiConfig::setOrigin(test::unreachableOrigin());
        // With the service unreachable, the cached profile is used: the user is signed in and
        // connected at once. The failed profile fetch is logged later, hence QTRY.
        QVERIFY(await(f.provider.tryAutoLogin()));
        QVERIFY(f.provider.isLoggedIn());
        QCOMPARE(f.provider.user()->fullName(), QString("Ana Silva"));
        QCOMPARE(f.socket.connects, 1);
        QTRY_VERIFY(f.log.contains("Auto-login: profile fetch failed (using cached): "));
        QCOMPARE(f.provider.user()->roleName(), QString("Lead"));
        // An unanswered refresh leaves the stored refresh token in place.
        QCOMPARE(f.storage.refreshToken(), std::optional<QString>("ref-old"));
        f.assertNoTokenLogged();
    }

    void autoLoginRefusedEmptiesTheStore_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }
    void autoLoginRefusedEmptiesTheStore() {
        QFETCH(int, status);
        ProviderFixture f;
        f.storedSession(kUser);
        f.storage.setPinnedUserIds({7});
        f.server.script("POST", f.route("/auth/token/refresh/"),
                        {HttpReply::json(status, {{"detail", "Token is invalid"}})});
        // A refused refresh ends auto-login with false and removes every session key from the
        // preferences.
        QVERIFY(!await(f.provider.tryAutoLogin()));
        QVERIFY(!f.provider.isLoggedIn());
        QCOMPARE(f.provider.user(), std::nullopt);
        QCOMPARE(f.socket.connects, 0);
        for (const QString& key :
             {prefkeys::accessToken, prefkeys::refreshTokenEnc, prefkeys::refreshTokenLegacy,
              prefkeys::userId, prefkeys::userData})
            QVERIFY2(!f.prefs.contains(key), qPrintable(key));
        // Pinned user ids are not part of the session and survive.
        QCOMPARE(f.storage.pinnedUserIds(), QList<qint64>({7}));
        QVERIFY(f.log.contains("Auto-login: refresh token expired, clearing session"));
        f.assertNoTokenLogged();
    }

    void autoLoginOnlineRefreshesTheProfile() {
        ProviderFixture f;
        f.storedSession({{"id", 42}, {"first_name", "Old"}, {"last_name", "Name"}});
        f.server.script("POST", f.route("/auth/token/refresh/"),
                        {HttpReply::json(200, {{"access", "acc-new"}})});
        QJsonObject profile = kUser;
        profile["subscription"] = QJsonObject{{"status", "trial"}};
        profile["departments"] = QJsonArray{QJsonObject{{"id", 1}, {"name", "R&D"}}};
        f.server.script("GET", f.route("/profile/"), {HttpReply::json(200, profile)});

        QSignalSpy changed(&f.provider, &AuthProvider::changed);
        QVERIFY(await(f.provider.tryAutoLogin()));
        // The cached profile is shown straight away; the fetched one replaces it once the GET
        // completes.
        QCOMPARE(f.provider.user()->firstName, QString("Old")); // the cache, at once
        QTRY_COMPARE(f.provider.user()->firstName, QString("Ana"));
        QCOMPARE(f.provider.subscription()->status, QString("trial"));
        // The profile fetch uses the access token from the refresh.
        QCOMPARE(f.server.requestsTo(f.route("/profile/")).first().header("authorization"),
                 QByteArray("Bearer acc-new"));
        QCOMPARE(f.socket.connects, 1);
        // At least three changed signals are expected across the cached sign-in and the later
        // profile update.
        QVERIFY(changed.size() >= 3);
        // The reduced cache: exactly these keys.
        const auto cached = json::parseObject(f.storage.userData()->toUtf8());
        QVERIFY(cached);
        // role, is_online, subscription and departments from the fetched profile are left out of
        // the cache.
        QCOMPARE(*cached, QJsonObject({{"id", 42},
                                       {"email", "ana@acme.test"},
                                       {"first_name", "Ana"},
                                       {"last_name", "Silva"},
                                       {"avatar_url", "/media/ana.png"},
                                       {"is_company_admin", true}}));
        f.assertNoTokenLogged();
    }

    void autoLoginWithDamagedCacheStillSignsIn() {
        ProviderFixture f;
        // An unparsable cache and a 503 refresh still sign in, since a service error does not end
        // the session.
        f.storedSession({});
        f.storage.saveUserData("{not json");
        f.server.script("POST", f.route("/auth/token/refresh/"), {HttpReply::json(503, {})});
        QVERIFY(await(f.provider.tryAutoLogin()));
        QVERIFY(f.provider.isLoggedIn());
        QCOMPARE(f.socket.connects, 1);
    }

    void logoutWithServiceUnreachableEndsTheSession() {
        ProviderFixture f;
        f.server.script("POST", f.route("/auth/login/"), {HttpReply::json(200, signInAnswer())});
        QVERIFY(await(f.provider.login("ana@acme.test", "pw-123")));
        ApiConfig::setOrigin(test::unreachableOrigin());
        auto done = f.provider.logout();
        // The link is closed at once, before the logout request has an outcome.
        QCOMPARE(f.socket.disconnects, 1);
        QVERIFY(test::waitFor(done));
        // Even with the service unreachable, the session ends locally: the user, subscription and
        // cached profile are gone.
        QVERIFY(!f.provider.isLoggedIn());
        QCOMPARE(f.provider.user(), std::nullopt);
        QCOMPARE(f.provider.subscription(), std::nullopt);
        QCOMPARE(f.storage.userData(), std::nullopt);
        f.assertNoTokenLogged();
    }

    void forceLogoutDropsStateButNotTheStore() {
        ProviderFixture f;
        f.server.script("POST", f.route("/auth/login/"), {HttpReply::json(200, signInAnswer())});
        QVERIFY(await(f.provider.login("ana@acme.test", "pw-123")));
        QSignalSpy changed(&f.provider, &AuthProvider::changed);
        // forceLogout() acts synchronously: one changed signal and one disconnect by the time it
        // returns.
        f.provider.forceLogout();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.socket.disconnects, 1);
        QCOMPARE(f.provider.user(), std::nullopt);
        // The stored user id is still there; only the in-memory state is dropped.
        QCOMPARE(f.storage.userId(), std::optional<qint64>(42));
    }
};

QTEST_GUILESS_MAIN(TestAuthProvider)
#include "tst_auth_provider.moc"
