/*
 * Tests SignedInstallerLauncher. verifyAndStart checks a detached signature over the installer
 * file against the configured public key, and only then marks the file owner-executable and starts
 * it. It returns an empty string on success and a reason text otherwise. The success case runs a
 * real shell script that writes a marker file. The failure cases inject a starter that counts its
 * calls, so any start shows up as a failure.
 */
#include "platform/linux/signed_installer_launcher.h"
#include "support/signing_keys.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;

namespace {

using Keys = test::SigningKeys;

// The QFile closes when it goes out of scope, so the content is on disk by the time the path is
// used. The result of open is not checked.
QString writeInstaller(const QTemporaryDir& dir, const QByteArray& content) {
    const QString path = dir.filePath("selvarin-setup.sh");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

} // namespace

class TestSignedInstallerLauncher : public QObject {
    Q_OBJECT
private slots:
    void verifiedInstallerRunsDetached() {
        QTemporaryDir dir;
        Keys keys;
        const QString marker = dir.filePath("installed");
        // The marker path is single-quoted so the shell takes it as one word.
        const QByteArray script = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n";
        const QString path = writeInstaller(dir, script);
        SignedInstallerLauncher launcher(keys.publicBase64());
        // Without a starter argument, the launcher's own start path runs the script.
        QCOMPARE(launcher.verifyAndStart(path, keys.sign(script)), QString());
        QVERIFY(QFile::permissions(path) & QFileDevice::ExeOwner);
        // The script runs detached, so the test polls up to 5 seconds for the marker.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    }

    void unverifiedInstallerIsNeverStarted_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tampered file") << "tampered"
                                       << "installer signature does not verify";
        QTest::newRow("other key") << "otherKey"
                                   << "installer signature does not verify";
        QTest::newRow("no signature") << "noSig"
                                      << "installer signature is missing or malformed";
        QTest::newRow("no key configured") << "noKey"
                                           << "no update signing key is configured";
    }
    void unverifiedInstallerIsNeverStarted() {
        QFETCH(QString, case_);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        Keys keys, other;
        const QByteArray script = "#!/bin/sh\nexit 0\n";
        QByteArray signature = keys.sign(script);
        QString key = keys.publicBase64();
        QByteArray content = script;
        // Each case spoils one input: a line appended after signing, the key of another pair, an
        // empty signature, or an empty key.
        if (case_ == "tampered")
            content += "rm -rf ~\n";
        if (case_ == "otherKey")
            key = other.publicBase64();
        if (case_ == "noSig")
            signature.clear();
        if (case_ == "noKey")
            key.clear();
        const QString path = writeInstaller(dir, content);
        int starts = 0;
        // The comma expression counts the call and then reports a successful start.
        SignedInstallerLauncher launcher(key, [&](const QString&) { return ++starts, true; });
        QCOMPARE(launcher.verifyAndStart(path, signature), reason);
        QCOMPARE(starts, 0);
        // The execute bit stays unset, so rejection happens before the permission change.
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ExeOwner));
    }
};

QTEST_GUILESS_MAIN(TestSignedInstallerLauncher)
#include "tst_signed_installer_launcher.moc"
