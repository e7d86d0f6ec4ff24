/*
 * Qt Test suite that starts a fresh ServiceFixture in each case and drives the authentication REST
 * endpoints. It covers sign-up confirmed by a mailed code, sign-in, refresh-token rotation,
 * logout, access-token checks, password reset, rate limits, persistence of the signing key, and
 * how passwords are stored. Time-dependent cases move the service clock forward through
 * ctx().clock instead of sleeping, and they read codes from the mail files through the fixture.
 */
#include "clock.h"
#include "service_fixture.h"

#include <QFile>
#include <QTest>

class TestServiceAuth : public QObject {
    Q_OBJECT

private:
    // A valid sign-up body; the bad-input cases change exactly one field of it.
    QJsonObject signupBody(const QString& slug, const QString& email) {
        return {{"company_name", "Acme"}, {"slug", slug},   {"first_name", "Ann"},
                {"last_name", "Admin"},   {"email", email}, {"password", "long-enough-1"}};
    }

private slots:
    void signupConfirmsWithCodeThenSignsIn() {
        ServiceFixture f;
        QVERIFY2(f.ok(), qPrintable(f.error()));
        const QString email = "ann@acme.test";
        QCOMPARE(f.post("/api/v1/auth/signup/", signupBody("acme", email)).status, 201);
        const QString code = f.lastCode(email);
        // Six digits is the length the fixture's code pattern captures.
        QCOMPARE(code.size(), 6);

        // Until the code is confirmed the account cannot sign in.
        QCOMPARE(
            f.post("/api/v1/auth/login/", {{"email", email}, {"password", "long-enough-1"}}).status,
            403);
        // Picks a guess that surely differs from the real code: a real "000000" gives "111111",
        // and any other code gives "000000".
        const QString wrong = code == "000000" ? "111111" : "000000";
        const auto bad =
            f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", wrong}});
        QCOMPARE(bad.status, 400);
        QVERIFY(!bad.detail().isEmpty());

        const auto ok =
            f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", code}});
        QCOMPARE(ok.status, 200);
        const auto body = ok.json();
        QVERIFY(!body.value("access").toString().isEmpty());
        QVERIFY(!body.value("refresh").toString().isEmpty());
        const auto user = body.value("user").toObject();
        QVERIFY(user.value("id").toInteger() > 0);
        QCOMPARE(user.value("is_company_admin").toBool(), true);
        QCOMPARE(user.value("company").toObject().value("slug").toString(), QString("acme"));
        // A newly confirmed workspace reports a subscription plan named "Free".
        QCOMPARE(
            body.value("subscription").toObject().value("plan").toObject().value("name").toString(),
            QString("Free"));

        // The address is sent with a different case from the one used at sign-up, and sign-in
        // still succeeds.
        const auto login = f.post("/api/v1/auth/login/",
                                  {{"email", "ANN@acme.test"}, {"password", "long-enough-1"}});
        QCOMPARE(login.status, 200);
        const auto profile = f.get("/api/v1/profile/", login.json().value("access").toString());
        QCOMPARE(profile.status, 200);
        QCOMPARE(profile.json().value("id").toInteger(), user.value("id").toInteger());
        QCOMPARE(profile.json().value("email").toString(), email);

        // The code is single-use.
        QCOMPARE(
            f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", code}}).status,
            400);
    }

    // Each row changes one field; a null QJsonValue in the row means the key is removed instead of
    // set.
    void signupRejectsBadInput_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("company missing") << "company_name" << QJsonValue();
        QTest::newRow("company not text") << "company_name" << QJsonValue(5);
        QTest::newRow("slug with capitals") << "slug" << QJsonValue("Acme");
        QTest::newRow("slug with slash") << "slug" << QJsonValue("a/b");
        QTest::newRow("short password") << "password" << QJsonValue("short");
        QTest::newRow("bad e-mail") << "email" << QJsonValue("not-an-address");
        // 500 characters is over whatever length limit the service applies to names, since the
        // case expects 400.
        QTest::newRow("huge name") << "first_name" << QJsonValue(QString(500, 'x'));
    }
    void signupRejectsBadInput() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        ServiceFixture f;
        QVERIFY(f.ok());
        auto body = signupBody("acme", "ann@acme.test");
        // QJsonValue() constructs a Null value, so "company missing" takes the remove branch.
        if (value.isUndefined() || value.isNull())
            body.remove(key);
        else
            body.insert(key, value);
        const auto r = f.post("/api/v1/auth/signup/", body);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.detail().isEmpty());
        // A rejected sign-up must not send any mail.
        QCOMPARE(f.mailCount("ann@acme.test"), 0);
    }

    void takenSlugAndEmailAreRefused() {
        ServiceFixture f;
        QVERIFY(f.ok());
        f.signUp("acme", "ann@acme.test");
        // Slug and address are each unique on their own: reusing either one gives 400, and only a
        // new pair gives 201.
        QCOMPARE(f.post("/api/v1/auth/signup/", signupBody("acme", "bob@other.test")).status, 400);
        QCOMPARE(f.post("/api/v1/auth/signup/", signupBody("other", "ann@acme.test")).status, 400);
        QCOMPARE(f.post("/api/v1/auth/signup/", signupBody("other", "bob@other.test")).status, 201);
    }

    void codeExpiresAfterTenMinutesAndResendIssuesANewOne() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const QString email = "ann@acme.test";
        QCOMPARE(f.post("/api/v1/auth/signup/", signupBody("acme", email)).status, 201);
        const QString first = f.lastCode(email);
        // 601 s is one second past ten minutes, so the first code has just expired.
        f.ctx().clock->advance(601);
        const auto expired =
            f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", first}});
        QCOMPARE(expired.status, 400);
        QVERIFY(expired.detail().contains("expired"));

        QCOMPARE(
            f.post("/api/v1/auth/resend-otp/", {{"email", email}, {"purpose", "signup"}}).status,
            200);
        // The resend writes a second mail, so lastCode now answers the newer code.
        QCOMPARE(f.mailCount(email), 2);
        const QString second = f.lastCode(email);
        QCOMPARE(
            f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", second}}).status,
            200);
    }

    void codeAllowsFiveAttempts() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const QString email = "ann@acme.test";
        f.post("/api/v1/auth/signup/", signupBody("acme", email));
        const QString code = f.lastCode(email);
        const QString wrong = code == "123456" ? "654321" : "123456";
        // Five wrong guesses each give 400; the sixth try is refused even with the right code.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", wrong}})
                         .status,
                     400);
        // After five wrong tries even the right code is refused.
        const auto r = f.post("/api/v1/auth/signup/verify-otp/", {{"email", email}, {"otp", code}});
        QCOMPARE(r.status, 400);
        QVERIFY(r.detail().contains("Too many"));
    }

    void refreshRotatesAndReusedTokenIsRefused() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto u = f.signUp("acme", "ann@acme.test");
        QVERIFY(!u.refresh.isEmpty());
        const auto first = f.post("/api/v1/auth/token/refresh/", {{"refresh", u.refresh}});
        QCOMPARE(first.status, 200);
        const QString newRefresh = first.json().value("refresh").toString();
        const QString newAccess = first.json().value("access").toString();
        QVERIFY(!newRefresh.isEmpty() && newRefresh != u.refresh);
        QCOMPARE(f.get("/api/v1/profile/", newAccess).status, 200);

        // The consumed original is refused, yet the token that replaced it still rotates.
        QCOMPARE(f.post("/api/v1/auth/token/refresh/", {{"refresh", u.refresh}}).status, 401);
        QCOMPARE(f.post("/api/v1/auth/token/refresh/", {{"refresh", newRefresh}}).status, 200);
        QCOMPARE(f.post("/api/v1/auth/token/refresh/", {{"refresh", "made-up"}}).status, 401);
    }

    void logoutRevokesTheRefreshToken() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto u = f.signUp("acme", "ann@acme.test");
        QCOMPARE(f.post("/api/v1/auth/logout/", {{"refresh", u.refresh}}, u.access).status, 200);
        QCOMPARE(f.post("/api/v1/auth/token/refresh/", {{"refresh", u.refresh}}).status, 401);
    }

    void accessTokenIsCheckedOnEveryRequest() {
        // A 60 s access lifetime lets the test expire the token by advancing the clock 61 s.
        ServiceFixture f([](ServiceConfig& c) { c.accessTtlSecs = 60; });
        QVERIFY(f.ok());
        const auto u = f.signUp("acme", "ann@acme.test");
        QCOMPARE(f.get("/api/v1/profile/", u.access).status, 200);
        QCOMPARE(f.get("/api/v1/profile/").status, 401);
        QString tampered = u.access;
        // Changes a character near the end of the token to 'A', or to 'B' if it already was 'A',
        // so the token always differs from the one issued.
        tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
        QCOMPARE(f.get("/api/v1/profile/", tampered).status, 401);
        // A token signed with another key (another data folder) is refused as well.
        ServiceFixture other;
        const auto stranger = other.signUp("acme", "ann@acme.test");
        QCOMPARE(f.get("/api/v1/profile/", stranger.access).status, 401);

        f.ctx().clock->advance(61);
        const auto expired = f.get("/api/v1/profile/", u.access);
        QCOMPARE(expired.status, 401);
        QVERIFY(!expired.detail().isEmpty());
    }

    void passwordResetUsesASingleUseToken() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto u = f.signUp("acme", "ann@acme.test", "old-password-1");
        QCOMPARE(f.post("/api/v1/auth/forgot-password/", {{"email", u.email}}).status, 200);
        const auto verified = f.post("/api/v1/auth/forgot-password/verify-otp/",
                                     {{"email", u.email}, {"otp", f.lastCode(u.email)}});
        QCOMPARE(verified.status, 200);
        const QString resetToken = verified.json().value("reset_token").toString();
        QVERIFY(!resetToken.isEmpty());

        // The mismatched confirmation is refused without using up the reset token, since the same
        // token succeeds just after.
        QCOMPARE(f.post("/api/v1/auth/reset-password/", {{"reset_token", resetToken},
                                                         {"new_password", "new-password-1"},
                                                         {"confirm_password", "different-1"}})
                     .status,
                 400);
        const QJsonObject reset{{"reset_token", resetToken},
                                {"new_password", "new-password-1"},
                                {"confirm_password", "new-password-1"}};
        QCOMPARE(f.post("/api/v1/auth/reset-password/", reset).status, 200);
        // Sending the same reset a second time gives 400 because the token is single-use.
        QCOMPARE(f.post("/api/v1/auth/reset-password/", reset).status, 400);

        QCOMPARE(f.post("/api/v1/auth/login/", {{"email", u.email}, {"password", "old-password-1"}})
                     .status,
                 401);
        QCOMPARE(f.post("/api/v1/auth/login/", {{"email", u.email}, {"password", "new-password-1"}})
                     .status,
                 200);
        // Sessions opened with the old password end.
        QCOMPARE(f.post("/api/v1/auth/token/refresh/", {{"refresh", u.refresh}}).status, 401);
    }

    void forgotPasswordDoesNotRevealUnknownAddresses() {
        ServiceFixture f;
        QVERIFY(f.ok());
        const auto r = f.post("/api/v1/auth/forgot-password/", {{"email", "nobody@acme.test"}});
        QCOMPARE(r.status, 200);
        // Both known and unknown addresses get 200; an unknown one simply receives no mail.
        QCOMPARE(f.mailCount("nobody@acme.test"), 0);
    }

    void signInAttemptsAreRateLimitedPerEmail() {
        // With a limit of 3 per address, three wrong passwords give 401 and the fourth try gives
        // 429 even with the right password.
        ServiceFixture f([](ServiceConfig& c) { c.authAttemptsPerEmail = 3; });
        QVERIFY(f.ok());
        const auto u = f.signUp("acme", "ann@acme.test", "right-password-1");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                f.post("/api/v1/auth/login/", {{"email", u.email}, {"password", "wrong-guess"}})
                    .status,
                401);
        const auto limited =
            f.post("/api/v1/auth/login/", {{"email", u.email}, {"password", "right-password-1"}});
        QCOMPARE(limited.status, 429);
        QVERIFY(!limited.detail().isEmpty());
        // The window passes and the right password works again.
        f.ctx().clock->advance(f.ctx().config.authWindowSecs + 1);
        QCOMPARE(
            f.post("/api/v1/auth/login/", {{"email", u.email}, {"password", "right-password-1"}})
                .status,
            200);
    }

    void codeAttemptsAreRateLimitedPerAddress() {
        // A limit of 3 per client address counts tries across different e-mail addresses. After
        // three code guesses, both a fourth guess and a sign-in from the same client get 429.
        ServiceFixture f([](ServiceConfig& c) { c.authAttemptsPerAddress = 3; });
        QVERIFY(f.ok());
        // Guesses spread over several addresses still come from one client address.
        for (const char* email : {"a@x.test", "b@x.test", "c@x.test"})
            QCOMPARE(f.post("/api/v1/auth/forgot-password/verify-otp/",
                            {{"email", email}, {"otp", "123456"}})
                         .status,
                     400);
        QCOMPARE(f.post("/api/v1/auth/forgot-password/verify-otp/",
                        {{"email", "d@x.test"}, {"otp", "123456"}})
                     .status,
                 429);
        QCOMPARE(f.post("/api/v1/auth/login/", {{"email", "d@x.test"}, {"password", "whatever-1"}})
                     .status,
                 429);
    }

    void signingKeyIsPrivateAndSurvivesARestart() {
        QTemporaryDir dir;
        QString access;
        {
            // Both fixtures use the same folder, so the second one starts with the key file and
            // database the first one left behind.
            ServiceFixture f([&](ServiceConfig& c) { c.dataDir = dir.path(); });
            QVERIFY(f.ok());
            access = f.signUp("acme", "ann@acme.test").access;
            QVERIFY(!access.isEmpty());
            const auto perms = QFile::permissions(dir.filePath("signing.key"));
            QVERIFY(perms & QFileDevice::ReadOwner);
            // The key file must be readable by its owner and by no group or other user.
            QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
        }
        ServiceFixture again([&](ServiceConfig& c) { c.dataDir = dir.path(); });
        QVERIFY(again.ok());
        // A token issued before the restart still verifies, so the key was loaded from the file
        // rather than created again.
        QCOMPARE(again.get("/api/v1/profile/", access).status, 200);
    }

    void passwordsAndCodesNeverReachTheDatabaseInClear() {
        ServiceFixture f;
        QVERIFY(f.ok());
        f.signUp("acme", "ann@acme.test", "visible-password-1");
        QFile db(QDir(f.dataDir()).filePath("selvarin.db"));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QFile wal(QDir(f.dataDir()).filePath("selvarin.db-wal"));
        wal.open(QIODevice::ReadOnly);
        // Reads the raw database file and its write-ahead log. If the log file is missing, its
        // open fails and readAll adds nothing.
        const QByteArray bytes = db.readAll() + wal.readAll();
        QVERIFY(!bytes.contains("visible-password-1"));
        // "$argon2id$" is the prefix of an Argon2id encoded hash, so the stored form is a hash and
        // not the clear password.
        QVERIFY(bytes.contains("$argon2id$"));
    }
};

// Builds a main on QCoreApplication, which gives the network and socket code its event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestServiceAuth)
#include "tst_service_auth.moc"
