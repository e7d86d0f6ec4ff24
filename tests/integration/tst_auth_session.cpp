// One session from sign-in to expiry across every layer of the backend access:
// the session state, the authentication calls, the REST client with its
// renewal, the refresher and the protected store, against one loopback server.
#include "providers/auth_provider.h"
#include "support/backend_fixture.h"
#include "support/fake_realtime_link.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace selvarin;
using test::HttpReply;

namespace {

// A service with rotating tokens: each refresh hands out the next pair, and
// only the newest access token opens /contacts/.
struct ScriptedService {
    test::TestHttpServer& server;
    // Numbers both tokens. access() and refresh() read it, so raising it in the refresh handler
    // makes every earlier pair stale at once.
    int generation = 1;
    // When set, even the current refresh token is refused, which stands for a session revoked by
    // the service.
    bool refreshRevoked = false;

    explicit ScriptedService(test::TestHttpServer& s) : server(s) {
        server.on("POST", "/api/v1/auth/login/", [this](const test::HttpRequestRecord& r) {
            // Only the password is checked; any e-mail signs in as user 5.
            if (r.json().value("password").toString() != "right-pw")
                return HttpReply::json(401, {{"detail", "Invalid email or password"}});
            return HttpReply::json(200, {{"access", access()},
                                         {"refresh", refresh()},
                                         {"user", QJsonObject{{"id", 5}, {"first_name", "Ana"}}}});
        });
        server.on("POST", "/api/v1/auth/token/refresh/", [this](const test::HttpRequestRecord& r) {
            // A refresh token from an older generation is refused as well, so a client that reuses
            // a rotated token gets 401.
            if (refreshRevoked || r.json().value("refresh").toString() != refresh())
                return HttpReply::json(401, {{"detail", "Token is invalid or expired"}});
            // Raised before the reply is built, so the reply carries the next pair: refresh-gen-1
            // is answered with access-gen-2 and refresh-gen-2.
            ++generation;
            return HttpReply::json(200, {{"access", access()}, {"refresh", refresh()}});
        });
        server.on("GET", "/api/v1/contacts/", [this](const test::HttpRequestRecord& r) {
            // The bearer must match the current access token exactly, so "stale-access" always
            // gets 401, and that 401 starts a renewal.
            if (r.header("authorization") != "Bearer " + access().toUtf8())
                return HttpReply::json(401, {{"detail", "Given token not valid"}});
            return HttpReply::json(200, {{"contacts", QJsonArray{1, 2}}});
        });
        server.on("GET", "/api/v1/profile/", [](const test::HttpRequestRecord&) {
            // Needs no token. It is the only source of last_name "S", which the restore step waits
            // for.
            return HttpReply::json(200, {{"id", 5}, {"first_name", "Ana"}, {"last_name", "S"}});
        });
        server.on("POST", "/api/v1/auth/logout/",
                  [](const test::HttpRequestRecord&) { return HttpReply::json(205, {}); });
    }
    QString access() const { return QStringLiteral("access-gen-%1").arg(generation); }
    QString refresh() const { return QStringLiteral("refresh-gen-%1").arg(generation); }
};

} // namespace

class TestAuthSession : public QObject {
    Q_OBJECT
private slots:
    void signInRenewRestartAndExpire() {
        test::LogCapture log;
        auto f = std::make_unique<test::BackendFixture>();
        ScriptedService service(f->server);
        test::FakeRealtimeLink socket;
        auto provider = std::make_unique<AuthProvider>(f->auth, f->storage, socket, f->refresher);
        int expiredCalls = 0;
        // Counts expiries of the first session. The final check expects 0, because its renewal
        // succeeds and the revoked case runs on a separate ApiService.
        f->api.onSessionExpired = [&] {
            ++expiredCalls;
            provider->forceLogout();
        };

        // A wrong password is a message, not a session.
        auto wrong = provider->login("ana@acme.test", "wrong-pw");
        // waitFor has to succeed before result() is read. A wrong password resolves the future to
        // false and does not fail it.
        QVERIFY(test::waitFor(wrong) && !wrong.result());
        QCOMPARE(provider->error(), std::optional<QString>("Invalid email or password"));

        auto signedIn = provider->login("ana@acme.test", "right-pw");
        QVERIFY(test::waitFor(signedIn) && signedIn.result());
        QVERIFY(provider->isLoggedIn());

        // The access token runs out: it is refused, renewed once through the
        // rotating refresh token and the read repeated.
        f->storage.saveTokens("stale-access", service.refresh());
        auto contacts = f->api.get(f->url("/contacts/"));
        QVERIFY(test::waitFor(contacts));
        QCOMPARE(contacts.result().object().value("contacts").toArray().size(), 2);
        // After the renewal both stored tokens are at generation 2, so the rotated refresh token
        // was saved along with the access token.
        QCOMPARE(f->storage.accessToken(), std::optional(service.access()));
        QCOMPARE(f->storage.refreshToken(), std::optional(service.refresh()));

        // A restart: a new store over the same file restores the session.
        const QString prefsPath = f->prefs.filePath();
        // The first provider is destroyed while the fixture and its preferences file stay, so the
        // stack built below reads what the first one wrote.
        provider.reset();
        {
            PreferencesStore prefs(prefsPath);
            prefs.load();
            StorageService storage(prefs, f->protector);
            // Waited for at once, so the stored tokens are loaded before tryAutoLogin reads them.
            storage.init().waitForFinished();
            TokenRefresher refresher(storage, f->clock);
            ApiService api(storage, refresher, f->clock);
            AuthService auth(api, storage, f->clock);
            AuthProvider restored(auth, storage, socket, refresher);
            auto restoredOk = restored.tryAutoLogin();
            QVERIFY(test::waitFor(restoredOk) && restoredOk.result());
            QCOMPARE(restored.user()->firstName, QString("Ana"));
            // lastName comes only from the later /profile/ call, so the check is retried until it
            // arrives.
            QTRY_COMPARE(restored.user()->lastName, QString("S"));

            // Then the service revokes the session: the next 401 ends it.
            service.refreshRevoked = true;
            int restoredExpired = 0;
            // The restored ApiService has its own expiry hook, and the outer counter staying 0
            // shows that the hook on f->api is not involved.
            api.onSessionExpired = [&] {
                ++restoredExpired;
                restored.forceLogout();
            };
            // The access token is stale again and the refresh token is current, but the refresh
            // route now refuses it, so the renewal fails.
            storage.saveTokens("stale-access", *storage.refreshToken());
            auto refused = api.get(ApiConfig::endpoint("/contacts/"));
            QVERIFY(test::waitFor(refused));
            // The request ends as an ApiError with status 401, and the expiry hook ran exactly
            // once.
            QCOMPARE(test::failureOf<ApiError>(refused)->status(), std::optional<int>(401));
            QCOMPARE(restoredExpired, 1);
            QVERIFY(!restored.isLoggedIn());
            QCOMPARE(restored.user(), std::nullopt);
            // forceLogout removed the protected refresh token from preferences, so a later start
            // cannot restore this session.
            QVERIFY(!prefs.contains("refresh_token_enc"));
        }
        QCOMPARE(expiredCalls, 0);
        QVERIFY(log.contains("Refresh token expired — forcing logout"));
        // No log line may contain a token value or the password. These prefixes cover every token
        // the service handed out in this test.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains("access-gen") && !line.contains("refresh-gen") &&
                         !line.contains("stale-access") && !line.contains("right-pw"),
                     qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestAuthSession)
#include "tst_auth_session.moc"
