// Token protection against a real Secret Service. The test runs twice: first
// in-process with no session bus reachable (protection must fail closed), then
// it starts itself again inside a private session bus with a throwaway,
// unlocked gnome-keyring, where keys are really stored and read back.
#include "platform/linux/keychain_secret_protector.h"
#include "services/preference_keys.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "support/log_capture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <qt6keychain/keychain.h>

using namespace selvarin;
namespace keys = selvarin::prefkeys;

namespace {

const char* kInnerEnv = "SELVARIN_SECRET_TEST_INNER";

bool prepareAndWait(SecretProtector& protector) {
    QFuture<bool> ready = protector.prepare();
    // The keychain jobs finish on the event loop; keep it turning.
    if (!QTest::qWaitFor([&] { return ready.isFinished(); }, 20000))
        return false;
    return ready.result();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// No secret store reachable: nothing may be protected, nothing written in clear.
class TestNoSecretService : public QObject {
    Q_OBJECT
private slots:
    void protectionFailsClosedAndSaysWhy() {
        test::LogCapture log;
        KeychainSecretProtector protector(QStringLiteral("SelvarinTest"));
        QVERIFY(!prepareAndWait(protector));
        QVERIFY(log.contains("Secret store unavailable:"));
        QVERIFY_THROWS_EXCEPTION(ProtectError, protector.protect("secret"));
        QVERIFY(!protector.unprotect(QByteArray(64, 'x')));
    }

    void storageKeepsTokensInMemoryOnly() {
        QTemporaryDir dir;
        KeychainSecretProtector protector(QStringLiteral("SelvarinTest"));
        PreferencesStore prefs(dir.filePath("prefs.json"));
        StorageService storage(prefs, protector);
        QFuture<void> init = storage.init();
        QVERIFY(QTest::qWaitFor([&] { return init.isFinished(); }, 20000));
        storage.saveTokens("access-plain-123", "refresh-plain-456");
        QCOMPARE(storage.accessToken(), QString("access-plain-123"));
        const QByteArray file = fileBytes(prefs.filePath());
        QVERIFY(!file.contains("access-plain-123"));
        QVERIFY(!file.contains("refresh-plain-456"));
        QVERIFY(!file.contains(QByteArray("refresh-plain-456").toBase64()));
    }
};

// A real, unlocked keyring on a private session bus.
class TestSecretService : public QObject {
    Q_OBJECT
private slots:
    void keyIsCreatedOnceAndFoundAgainAfterRestart() {
        QByteArray blob;
        {
            KeychainSecretProtector first(QStringLiteral("SelvarinTest"), QStringLiteral("k1"));
            QVERIFY(prepareAndWait(first));
            blob = first.protect("hello token");
            QCOMPARE(first.unprotect(blob), QByteArray("hello token"));
        }
        KeychainSecretProtector again(QStringLiteral("SelvarinTest"), QStringLiteral("k1"));
        QVERIFY(prepareAndWait(again));
        QCOMPARE(again.unprotect(blob), QByteArray("hello token"));

        // Another entry is another key: its blobs do not open with ours.
        KeychainSecretProtector other(QStringLiteral("SelvarinTest"), QStringLiteral("k2"));
        QVERIFY(prepareAndWait(other));
        QVERIFY(!other.unprotect(blob));
    }

    void aDamagedKeyEntryIsReportedAndLeftAlone() {
        const QByteArray damaged = "short";
        {
            auto write = std::make_unique<QKeychain::WritePasswordJob>("SelvarinTest");
            write->setAutoDelete(false);
            write->setKey("damaged");
            write->setBinaryData(damaged);
            QSignalSpy done(write.get(), &QKeychain::Job::finished);
            write->start();
            QVERIFY(done.wait(20000));
            QCOMPARE(write->error(), QKeychain::NoError);
        }
        test::LogCapture log;
        KeychainSecretProtector protector(QStringLiteral("SelvarinTest"),
                                          QStringLiteral("damaged"));
        QVERIFY(!prepareAndWait(protector));
        QVERIFY(log.contains("Secret store unavailable: the stored key has the wrong size"));
        QVERIFY_THROWS_EXCEPTION(ProtectError, protector.protect("x"));

        // Still the old entry: replacing it would orphan whatever it protected.
        auto read = std::make_unique<QKeychain::ReadPasswordJob>("SelvarinTest");
        read->setAutoDelete(false);
        read->setKey("damaged");
        QSignalSpy done(read.get(), &QKeychain::Job::finished);
        read->start();
        QVERIFY(done.wait(20000));
        QCOMPARE(read->binaryData(), damaged);
    }

    void blobIsNonceThenSealedText() {
        KeychainSecretProtector protector(QStringLiteral("SelvarinTest"), QStringLiteral("k3"));
        QVERIFY(prepareAndWait(protector));
        const QByteArray plain = "same text";
        const QByteArray a = protector.protect(plain);
        const QByteArray b = protector.protect(plain);
        QCOMPARE(a.size(), 24 + plain.size() + 16);
        QVERIFY(a.left(24) != b.left(24)); // a fresh nonce every time
        QVERIFY(!a.contains(plain));
        QCOMPARE(protector.unprotect(protector.protect(QByteArray())), QByteArray());

        QByteArray tampered = a;
        tampered[30] = char(tampered[30] ^ 1);
        QVERIFY(!protector.unprotect(tampered));
        QVERIFY(!protector.unprotect(a.left(39)));
    }

    void accessTokenIsReadBackAfterRestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        {
            KeychainSecretProtector protector(QStringLiteral("SelvarinTest"));
            PreferencesStore prefs(path);
            StorageService storage(prefs, protector);
            QFuture<void> init = storage.init();
            QVERIFY(QTest::qWaitFor([&] { return init.isFinished(); }, 20000));
            storage.saveTokens("acc-restart-1", "ref-restart-2");
        }
        const QByteArray file = fileBytes(path);
        QVERIFY(!file.isEmpty());
        QVERIFY(!file.contains("acc-restart-1"));
        QVERIFY(!file.contains(QByteArray("acc-restart-1").toBase64()));

        KeychainSecretProtector protector(QStringLiteral("SelvarinTest"));
        PreferencesStore prefs(path);
        StorageService storage(prefs, protector);
        QFuture<void> init = storage.init();
        QVERIFY(QTest::qWaitFor([&] { return init.isFinished(); }, 20000));
        QCOMPARE(storage.accessToken(), QString("acc-restart-1"));
        QCOMPARE(storage.refreshToken(), QString("ref-restart-2"));
        QVERIFY(storage.isLoggedIn());
    }
};

namespace {

// Runs this binary again inside `dbus-run-session` with a fresh gnome-keyring
// unlocked by a throwaway password, in a private HOME, and passes on its result.
int runUnderPrivateKeyring(const QStringList& args) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            qWarning("%s is missing (scripts/setup installs it)", tool);
            return 1;
        }
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert(kInnerEnv, "1");

    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    // The daemon reads the password from stdin; it daemonises, and leaves
    // when the private bus goes away at the end.
    const QString script = QStringLiteral(
        "printf %s throwaway-pw | gnome-keyring-daemon --unlock --components=secrets "
        ">/dev/null || exit 97; exec \"$0\" \"$@\"");
    inner.start("dbus-run-session",
                QStringList{"--", "sh", "-c", script, QCoreApplication::applicationFilePath()} +
                    args.mid(1));
    if (!inner.waitForFinished(120000)) {
        inner.kill();
        inner.waitForFinished();
        qWarning("the keyring run did not finish in time");
        return 1;
    }
    // The daemon leaves with the bus but may still be removing its socket
    // folder for a moment.
    for (int i = 0; i < 50 && !home.remove(); ++i)
        QThread::msleep(100);
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool inner = qEnvironmentVariableIsSet(kInnerEnv);
    if (!inner) {
        // A bus address that leads nowhere: no secret store, and no attempt
        // to autolaunch one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvarin-test-bus");
    }
    QCoreApplication app(argc, argv);
    if (inner) {
        TestSecretService test;
        return QTest::qExec(&test, argc, argv);
    }
    TestNoSecretService test;
    const int outerResult = QTest::qExec(&test, argc, argv);
    const int innerResult = runUnderPrivateKeyring(app.arguments());
    return outerResult != 0 ? outerResult : innerResult;
}

#include "tst_secret_protector.moc"
