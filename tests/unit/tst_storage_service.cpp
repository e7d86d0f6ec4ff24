/*
 * Checks how StorageService keeps the session tokens, user id and user data in a PreferencesStore
 * file, protecting tokens through a secret protector. Each test seeds the JSON file as an earlier
 * run would have left it, builds a store and a service over it, and waits for init(). It then
 * inspects both the service's answers and the raw stored values. A restart rebuilds both objects
 * on the same file with the same protector, so a token written in protected form can be read back,
 * and the tests pin down which old or damaged forms are migrated, reprotected or removed.
 */
#include "services/preference_keys.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "support/fake_secret_protector.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;
namespace keys = selvarin::prefkeys;

namespace {

struct Fixture {
    QTemporaryDir dir;
    // Outlives every restart, so entries it protected before a restart can still be opened after
    // it; tests set its available flag to false to make protection fail.
    test::FakeSecretProtector protector;
    std::unique_ptr<PreferencesStore> prefs;
    // Holds a reference to *prefs, so it must be destroyed before prefs is replaced; restart()
    // keeps that order.
    std::unique_ptr<StorageService> storage;

    // A store file prepared with `seed`, as an earlier run would have left it.
    explicit Fixture(const std::function<void(PreferencesStore&)>& seed = {}) {
        // The seeding store is a separate object on the same path and ends with this block, so
        // only what it wrote to the file reaches the store under test.
        if (seed) {
            PreferencesStore before(path());
            before.load();
            seed(before);
        }
        restart();
    }
    QString path() const { return dir.filePath("prefs.json"); }
    void restart() {
        // The old service refers to the store that the next line replaces, so it goes first.
        storage.reset();
        prefs = std::make_unique<PreferencesStore>(path());
        storage = std::make_unique<StorageService>(*prefs, protector);
        // Waiting on init() makes the migrations and removals the tests check finish before any
        // assertion runs.
        storage->init().waitForFinished();
    }
    // Expected stored form: the protector's output for the token's UTF-8 bytes, as Base64 text; a
    // token saved as "acc-123" must be stored exactly as protectedB64("acc-123").
    QString protectedB64(const QString& token) {
        return QString::fromLatin1(protector.protect(token.toUtf8()).toBase64());
    }
};

} // namespace

class TestStorageService : public QObject {
    Q_OBJECT
private slots:
    void tokensSurviveARestartOnlyInProtectedForm() {
        test::LogCapture log;
        Fixture f;
        QVERIFY(!f.storage->isLoggedIn());
        f.storage->saveTokens("acc-123", "ref-456");
        QVERIFY(f.storage->isLoggedIn());
        const QString storedAccess = *f.prefs->getString(keys::accessToken);
        const QString storedRefresh = *f.prefs->getString(keys::refreshTokenEnc);
        // Besides not containing the clear text, each stored value must equal the protected form;
        // the raw file bytes are searched too, so no other key may hold either token.
        QVERIFY(!storedAccess.contains("acc-123"));
        QCOMPARE(storedAccess, f.protectedB64("acc-123"));
        QCOMPARE(storedRefresh, f.protectedB64("ref-456"));
        QFile raw(f.path());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray file = raw.readAll();
        QVERIFY(!file.contains("acc-123") && !file.contains("ref-456"));

        // A fresh store and service on the same file and protector must decode both tokens and
        // report the session as logged in.
        f.restart();
        QCOMPARE(f.storage->accessToken(), std::optional<QString>("acc-123"));
        QCOMPARE(f.storage->refreshToken(), std::optional<QString>("ref-456"));
        QVERIFY(f.storage->isLoggedIn());
        // No captured log line may contain either token at any point in the test.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains("acc-123") && !line.contains("ref-456"));
    }

    void olderPlainRefreshTokenIsMigrated() {
        // Only the legacy plain key is seeded; after init the token is readable, the legacy key is
        // gone and the protected key holds its protected form.
        Fixture f([](PreferencesStore& p) { p.setString(keys::refreshTokenLegacy, "old-ref"); });
        QVERIFY(f.storage->isLoggedIn());
        QCOMPARE(f.storage->refreshToken(), std::optional<QString>("old-ref"));
        QVERIFY(!f.prefs->contains(keys::refreshTokenLegacy));
        QCOMPARE(*f.prefs->getString(keys::refreshTokenEnc), f.protectedB64("old-ref"));
    }

    void plainPrefixedEntryIsReadAndReprotected() {
        // A "PLAIN:" prefix followed by the Base64 of UTF-8 bytes; the non-ASCII character checks
        // that decoding keeps UTF-8 intact.
        const QString entry = "PLAIN:" + QString::fromLatin1(QByteArray("tök").toBase64());
        Fixture f([&](PreferencesStore& p) { p.setString(keys::refreshTokenEnc, entry); });
        QCOMPARE(f.storage->refreshToken(), std::optional<QString>("tök"));
        QCOMPARE(*f.prefs->getString(keys::refreshTokenEnc), f.protectedB64("tök"));
    }

    void unreadableRefreshEntriesAreRemoved_data() {
        // Each row is a refreshTokenEnc value that cannot be turned back into a token: a PLAIN
        // body that is not Base64, Base64 bytes the protector does not accept, and text that is
        // not Base64 at all; each must end the session and be deleted.
        QTest::addColumn<QString>("entry");
        QTest::newRow("PLAIN: with non-Base64") << "PLAIN:***not base64***";
        QTest::newRow("another user's blob")
            << QString::fromLatin1(QByteArray("FK\x11garbage").toBase64());
        QTest::newRow("damaged text") << "%%%%";
    }
    void unreadableRefreshEntriesAreRemoved() {
        QFETCH(QString, entry);
        Fixture f([&](PreferencesStore& p) { p.setString(keys::refreshTokenEnc, entry); });
        QVERIFY(!f.storage->isLoggedIn());
        QVERIFY(!f.prefs->contains(keys::refreshTokenEnc));
    }

    void plainAccessTokenIsKeptAndReprotected() {
        // An access token stored without protection is accepted as it is and rewritten in
        // protected form.
        Fixture f([](PreferencesStore& p) { p.setString(keys::accessToken, "plain-access"); });
        QCOMPARE(f.storage->accessToken(), std::optional<QString>("plain-access"));
        QCOMPARE(*f.prefs->getString(keys::accessToken), f.protectedB64("plain-access"));
    }

    void failedProtectionNeverWritesInTheClear() {
        test::LogCapture log;
        Fixture f;
        // Protection is switched off and the service restarted, so init and the saveTokens call
        // below both run while protect fails.
        f.protector.available = false;
        f.restart();
        f.storage->saveTokens("acc-zq81", "ref-zq82");
        // The tokens still work in memory for this run, but neither key is written, and the log
        // names the failure without any token fragment; "zq8" is the part both token bodies share.
        QVERIFY(f.storage->isLoggedIn());
        QCOMPARE(f.storage->accessToken(), std::optional<QString>("acc-zq81"));
        QVERIFY(!f.prefs->contains(keys::accessToken));
        QVERIFY(!f.prefs->contains(keys::refreshTokenEnc));
        QVERIFY(log.contains("protection"));
        for (const QString& line : log.lines())
            QVERIFY(!line.contains("zq8"));
        // Nothing was persisted, so after a restart the session is gone.
        f.restart();
        QVERIFY(!f.storage->isLoggedIn());
    }

    void plainPrefixedEntryIsDroppedWhenItCannotBeReprotected() {
        const QString entry = "PLAIN:" + QString::fromLatin1(QByteArray("tok").toBase64());
        Fixture f([&](PreferencesStore& p) { p.setString(keys::refreshTokenEnc, entry); });
        // Constructing the fixture already reprotected the seeded entry, so the PLAIN form is
        // written again after protection is disabled; the restart then meets a PLAIN entry it
        // cannot reprotect.
        f.protector.available = false;
        f.prefs->setString(keys::refreshTokenEnc, entry);
        f.restart();
        // The token is still returned for this run, but the clear-text entry is removed rather
        // than kept.
        QCOMPARE(f.storage->refreshToken(), std::optional<QString>("tok"));
        QVERIFY(!f.prefs->contains(keys::refreshTokenEnc));
    }

    void pinnedIdsDropNonIntegers() {
        Fixture f([](PreferencesStore& p) {
            // "x" is not an integer and is dropped while the rest keep their order, giving {12,
            // 7}; writing {3, 4} stores decimal strings.
            p.setStringList(keys::pinnedUserIds, {"12", "x", "7"});
        });
        QCOMPARE(f.storage->pinnedUserIds(), QList<qint64>({12, 7}));
        f.storage->setPinnedUserIds({3, 4});
        QCOMPARE(*f.prefs->getStringList(keys::pinnedUserIds), QStringList({"3", "4"}));
    }

    void clearEndsTheSessionAndKeepsTheRest() {
        // Seeds settings unrelated to the session plus a legacy refresh token, then adds a
        // session; clear() must remove every session key, the legacy one included, and leave
        // autoStart, pinned ids and the outbox as seeded.
        Fixture f([](PreferencesStore& p) {
            p.setBool(keys::autoStart, false);
            p.setStringList(keys::pinnedUserIds, {"5"});
            p.setString(keys::outbox, "[]");
            p.setString(keys::refreshTokenLegacy, "legacy");
        });
        f.storage->saveTokens("a", "r");
        f.storage->saveUserId(9);
        f.storage->saveUserData(R"({"id":9})");
        QCOMPARE(f.storage->userId(), std::optional<qint64>(9));
        f.storage->clear();
        QVERIFY(!f.storage->isLoggedIn());
        QVERIFY(!f.storage->accessToken());
        QVERIFY(!f.storage->userId());
        QVERIFY(!f.storage->userData());
        for (const QString& k : {keys::accessToken, keys::refreshTokenEnc, keys::refreshTokenLegacy,
                                 keys::userId, keys::userData})
            QVERIFY2(!f.prefs->contains(k), qPrintable(k));
        QCOMPARE(f.prefs->getBool(keys::autoStart), std::optional<bool>(false));
        QCOMPARE(f.prefs->getStringList(keys::pinnedUserIds),
                 std::optional<QStringList>(QStringList{"5"}));
        QCOMPARE(f.prefs->getString(keys::outbox), std::optional<QString>("[]"));
    }
};

QTEST_GUILESS_MAIN(TestStorageService)
#include "tst_storage_service.moc"
