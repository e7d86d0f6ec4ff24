/*
 * Checks the authentication service against a scripted HTTP backend. Each test builds a fresh
 * BackendFixture and queues canned replies per method and route. It then calls one auth method,
 * waits on the returned future with waitFor, and inspects the recorded requests and the session
 * storage. The valid sign-in answer below is the shared shape, and the malformed variants are
 * derived from it. Storage may change only when an answer fully parses as a sign-in, and logout
 * must clear it whether the backend answers, fails, hangs or cannot be reached.
 */
#include "core/json.h"
#include "support/backend_fixture.h"
#include "support/future_wait.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QtTest>

using namespace selvarin;
using test::HttpReply;

namespace {

// Parses the raw JSON literal on every call, so each caller gets its own object and can alter it
// without touching other rows or the expected value it is later compared with.
QJsonObject signInAnswer() {
    return QJsonDocument::fromJson(R"({
      "access": "acc-9", "refresh": "ref-9",
      "user": {"id": 42, "email": "ana@acme.test", "first_name": "Ana", "last_name": "Silva",
               "departments": [{"id": 1, "name": "R&D"}]},
      "company": {"id": 3, "name": "Acme"},
      "subscription": {"status": "trial", "plan": {"id": 1, "name": "Team"}}
    })")
        .object();
}

} // namespace

class TestAuthService : public QObject {
    Q_OBJECT
private slots:
    void loginStoresTheSession() {
        // The capture is created before the fixture, so it is alive for the whole test, including
        // fixture setup and the login itself.
        test::LogCapture log;
        test::BackendFixture f;
        f.server.script("POST", f.route("/auth/login/"), {HttpReply::json(200, signInAnswer())});
        auto answer = f.auth.login("ana@acme.test", "s3cret-pass");
        QVERIFY(test::waitFor(answer));
        QCOMPARE(answer.result(), signInAnswer());
        // QJsonObject equality ignores key order, so only the field names and values of the login
        // body are checked.
        QCOMPARE(f.server.requestsTo(f.route("/auth/login/")).first().json(),
                 QJsonObject({{"email", "ana@acme.test"}, {"password", "s3cret-pass"}}));
        QCOMPARE(f.storage.accessToken(), std::optional<QString>("acc-9"));
        QCOMPARE(f.storage.refreshToken(), std::optional<QString>("ref-9"));
        QCOMPARE(f.storage.userId(), std::optional<qint64>(42));
        // The user data is stored as text, so it is parsed back and compared as an object; the
        // formatting of the stored string does not matter.
        QCOMPARE(json::parseObject(f.storage.userData()->toUtf8()),
                 std::optional(signInAnswer().value("user").toObject()));
        // Every captured line is scanned, so neither the password nor either token may appear
        // anywhere in the log output of a login.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains("s3cret-pass") && !line.contains("acc-9") &&
                    !line.contains("ref-9"));
    }

    // An answer that lacks a part or has it with the wrong type is an error,
    // and nothing of it is stored.
    void malformedSignInStoresNothing_data() {
        // Each row feeds one whole answer; the two lambdas copy the valid answer and then drop or
        // replace one top-level key.
        QTest::addColumn<QJsonObject>("answer");
        auto without = [](const QString& key) {
            QJsonObject o = signInAnswer();
            o.remove(key);
            return o;
        };
        auto with = [](const QString& key, const QJsonValue& v) {
            QJsonObject o = signInAnswer();
            o[key] = v;
            return o;
        };
        // A nested change needs the user object copied out, edited and written back, because
        // toObject returns a copy.
        QJsonObject noId = signInAnswer();
        QJsonObject user = noId["user"].toObject();
        user.remove("id");
        noId["user"] = user;
        QJsonObject badUser = signInAnswer();
        user = badUser["user"].toObject();
        // Only is_online is given as text, so every other user field stays valid and the row
        // isolates a single type mismatch.
        user["is_online"] = "yes";
        badUser["user"] = user;
        QTest::newRow("no access") << without("access");
        QTest::newRow("no refresh") << without("refresh");
        QTest::newRow("no user") << without("user");
        QTest::newRow("access number") << with("access", 5);
        QTest::newRow("user list") << with("user", QJsonArray{});
        QTest::newRow("user without id") << noId;
        QTest::newRow("user with a wrong type") << badUser;
        // The subscription given as a plain string instead of an object must fail the whole
        // answer.
        QTest::newRow("subscription text") << with("subscription", "trial");
    }
    void malformedSignInStoresNothing() {
        QFETCH(QJsonObject, answer);
        test::BackendFixture f;
        f.server.script("POST", f.route("/auth/login/"), {HttpReply::json(200, answer)});
        auto result = f.auth.login("a@b.c", "pw");
        QVERIFY(test::waitFor(result));
        // failureOf with std::exception accepts any failure derived from it; after that, every
        // stored session field must still be empty.
        QVERIFY(test::failureOf<std::exception>(result));
        QVERIFY(!f.storage.isLoggedIn());
        QCOMPARE(f.storage.accessToken(), std::nullopt);
        QCOMPARE(f.storage.userId(), std::nullopt);
        QCOMPARE(f.storage.userData(), std::nullopt);
    }

    void loginRefusedReachesTheCaller() {
        test::BackendFixture f;
        f.server.script("POST", f.route("/auth/login/"),
                        {HttpReply::json(401, {{"detail", "Invalid email or password"}})});
        auto result = f.auth.login("a@b.c", "wrong");
        QVERIFY(test::waitFor(result));
        // The 401 must reach the caller as an ApiError that keeps its status, and it must not lead
        // to any call on the token refresh route.
        const auto error = test::failureOf<ApiError>(result);
        QVERIFY(error);
        QCOMPARE(error->status(), std::optional<int>(401));
        QCOMPARE(f.server.count("POST", f.route("/auth/token/refresh/")), 0);
    }

    // Signup only sends the form: the reply body comes back as is, and the session stays logged
    // out because the reply carries no tokens.
    void signupSendsTheFormAndStoresNothing() {
        test::BackendFixture f;
        f.server.script("POST", f.route("/auth/signup/"),
                        {HttpReply::json(201, {{"detail", "Code sent"}})});
        auto result =
            f.auth.signup("Acme Ltd", "ana@acme.test", "Ana", "Silva", "pw12345678", "acme");
        QVERIFY(test::waitFor(result));
        QCOMPARE(result.result().value("detail").toString(), QString("Code sent"));
        QCOMPARE(f.server.requestsTo(f.route("/auth/signup/")).first().json(),
                 QJsonObject({{"company_name", "Acme Ltd"},
                              {"slug", "acme"},
                              {"first_name", "Ana"},
                              {"last_name", "Silva"},
                              {"email", "ana@acme.test"},
                              {"password", "pw12345678"}}));
        QVERIFY(!f.storage.isLoggedIn());
    }

    // Two replies are queued on one route and served in order. The plain confirmation must leave
    // storage untouched, and the second reply, which has the sign-in shape, must be stored as a
    // login is.
    void codeConfirmationStoresOnlyWhenItSignsIn() {
        test::BackendFixture f;
        f.server.script(
            "POST", f.route("/auth/signup/verify-otp/"),
            {HttpReply::json(200, {{"detail", "Verified"}}), HttpReply::json(200, signInAnswer())});
        auto plain = f.auth.verifySignupOtp("ana@acme.test", "123456");
        QVERIFY(test::waitFor(plain));
        QCOMPARE(plain.result(), QJsonObject({{"detail", "Verified"}}));
        QVERIFY(!f.storage.isLoggedIn());
        QCOMPARE(f.storage.userId(), std::nullopt);

        auto signingIn = f.auth.verifySignupOtp("ana@acme.test", "123456");
        QVERIFY(test::waitFor(signingIn));
        QCOMPARE(f.storage.refreshToken(), std::optional<QString>("ref-9"));
        QCOMPARE(f.storage.userId(), std::optional<qint64>(42));
        QCOMPARE(f.server.requestsTo(f.route("/auth/signup/verify-otp/")).first().json(),
                 QJsonObject({{"email", "ana@acme.test"}, {"otp", "123456"}}));
    }

    void passwordResetCalls() {
        test::BackendFixture f;
        f.server.script("POST", f.route("/auth/forgot-password/"), {HttpReply::json(200, {})});
        // The verify-otp route gets two replies: the first carries reset_token, and the empty
        // second one is consumed by the last call of this test.
        f.server.script(
            "POST", f.route("/auth/forgot-password/verify-otp/"),
            {HttpReply::json(200, {{"reset_token", "rt-1"}}), HttpReply::json(200, {})});
        f.server.script("POST", f.route("/auth/reset-password/"), {HttpReply::json(200, {})});
        f.server.script("POST", f.route("/auth/resend-otp/"), {HttpReply::json(200, {})});

        auto forgot = f.auth.forgotPassword("ana@acme.test");
        QVERIFY(test::waitFor(forgot));
        auto resend = f.auth.resendOtp("ana@acme.test", "password_reset");
        QVERIFY(test::waitFor(resend));
        auto token = f.auth.verifyForgotPasswordOtp("ana@acme.test", "654321");
        QVERIFY(test::waitFor(token));
        QCOMPARE(token.result(), QString("rt-1"));
        auto reset = f.auth.resetPassword("rt-1", "n3w-pass", "n3w-pass");
        QVERIFY(test::waitFor(reset));
        // An empty failureOf result means the future finished without an error.
        QVERIFY(!test::failureOf<std::exception>(reset));

        QCOMPARE(f.server.requestsTo(f.route("/auth/resend-otp/")).first().json(),
                 QJsonObject({{"email", "ana@acme.test"}, {"purpose", "password_reset"}}));
        QCOMPARE(f.server.requestsTo(f.route("/auth/reset-password/")).first().json(),
                 QJsonObject({{"reset_token", "rt-1"},
                              {"new_password", "n3w-pass"},
                              {"confirm_password", "n3w-pass"}}));
        // An answer without the reset token is an error, not an empty token.
        auto missing = f.auth.verifyForgotPasswordOtp("ana@acme.test", "654321");
        // The answer consumed here is the empty object queued second on the verify-otp route.
        QVERIFY(test::waitFor(missing));
        QVERIFY(test::failureOf<std::exception>(missing));
    }

    // Three replies on GET /profile/ are consumed in order. The valid user must parse and go out
    // with the bearer token that signIn stores by default. The object with text in is_online must
    // fail as JsonTypeError. The JSON array, which is not an object at all, must fail as
    // std::runtime_error.
    void profileIsParsedStrictly() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("GET", f.route("/profile/"),
                        {HttpReply::json(200, signInAnswer().value("user").toObject()),
                         HttpReply::json(200, {{"id", 1}, {"is_online", "yes"}}),
                         HttpReply::raw(200, "[]", "application/json")});
        auto good = f.auth.getProfile();
        QVERIFY(test::waitFor(good));
        // fullName is expected to join the first and last name with a single space.
        QCOMPARE(good.result().fullName(), QString("Ana Silva"));
        QCOMPARE(f.server.requestsTo(f.route("/profile/")).first().header("authorization"),
                 QByteArray("Bearer acc-1"));
        auto wrongType = f.auth.getProfile();
        QVERIFY(test::waitFor(wrongType));
        QVERIFY(test::failureOf<JsonTypeError>(wrongType));
        auto notObject = f.auth.getProfile();
        QVERIFY(test::waitFor(notObject));
        QVERIFY(test::failureOf<std::runtime_error>(notObject));
    }

    // Even a 500 from the backend must leave the session cleared. The request must still carry the
    // refresh token in the body, the bearer access token and the device type header, which reads
    // linux in this run.
    void logoutTellsTheServiceAndClears() {
        test::BackendFixture f;
        f.signIn("acc-1", "ref-1");
        f.storage.saveUserId(42);
        f.server.script("POST", f.route("/auth/logout/"), {HttpReply::json(500, {})});
        auto done = f.auth.logout();
        QVERIFY(test::waitFor(done));
        const auto sent = f.server.requestsTo(f.route("/auth/logout/")).first();
        QCOMPARE(sent.json(), QJsonObject({{"refresh", "ref-1"}}));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer acc-1"));
        QCOMPARE(sent.header("x-device-type"), QByteArray("linux"));
        QVERIFY(!f.storage.isLoggedIn());
        QCOMPARE(f.storage.userId(), std::nullopt);
    }

    // With no stored session, logout must finish without sending any request at all.
    void logoutWithoutSessionMakesNoCall() {
        test::BackendFixture f;
        auto done = f.auth.logout();
        QVERIFY(test::waitFor(done));
        QCOMPARE(f.server.requests().size(), 0);
    }

    void logoutEndsTheSessionWhenTheServiceIsSilent() {
        test::BackendFixture f;
        f.signIn();
        f.server.script("POST", f.route("/auth/logout/"),
                        {HttpReply::broken(HttpReply::Fault::hang)});
        auto done = f.auth.logout();
        // Waiting until the request has reached the server makes sure the clock is advanced only
        // after logout has started.
        QTRY_COMPARE(f.server.count("POST", f.route("/auth/logout/")), 1);
        // While the request hangs, the session is still stored; it is cleared only once logout
        // finishes.
        QVERIFY(f.storage.isLoggedIn());
        // This uses the fixture's virtual clock: at 4900 ms the future must still be open, and the
        // further 100 ms, reaching 5000 ms, must end the wait.
        f.clock.advance(Millis(4900));
        // A short real wait lets queued events run, so a premature finish would show up in the
        // next check.
        QTest::qWait(20);
        QVERIFY(!done.isFinished());
        f.clock.advance(Millis(100));
        QVERIFY(test::waitFor(done));
        QVERIFY(!f.storage.isLoggedIn());
    }

    void logoutEndsTheSessionWhenTheServiceIsUnreachable() {
        test::BackendFixture f;
        f.signIn();
        // The API now points at an origin nothing listens on, so the request fails at the
        // connection level; logout must still clear storage.
        ApiConfig::setOrigin(test::unreachableOrigin());
        auto done = f.auth.logout();
        QVERIFY(test::waitFor(done));
        QVERIFY(!f.storage.isLoggedIn());
    }
};

// Runs the test class with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
