/*
 * Tests UpdateProvider over an UpdateService that checks versions, downloads installers into a
 * temporary folder and hands them to a SignedInstallerLauncher. The fixture wires up a launcher
 * that records the paths it is asked to start, a service over the scripted API, and a provider
 * whose polling runs on its own fake clock and whose exit callback records exit codes. A typical
 * test scripts a check answer, runs checkOnStart, then downloadUpdate and installUpdate in that
 * order, and inspects the provider's state, the recorded starts and exits, and the downloads
 * folder.
 */
#include "platform/linux/signed_installer_launcher.h"
#include "providers/update_provider.h"
#include "services/update_service.h"
#include "support/api_fixture.h"
#include "support/fake_clock.h"
#include "support/future_wait.h"
#include "support/log_capture.h"
#include "support/signing_keys.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;
using test::HttpReply;

namespace {

const QString kCheck = "/api/v1/app/check-version/";
// The bytes served as the installer; tests sign either these bytes or other bytes with the
// fixture's key pair.
const QByteArray kInstaller = "#!/bin/sh\necho installing\n";

struct Fixture : test::ApiFixture {
    QTemporaryDir downloads;
    test::SigningKeys keys;
    QStringList started;
    QList<int> exits;
    std::unique_ptr<SignedInstallerLauncher> keyed;
    std::unique_ptr<UpdateService> service;
    // Drives only the provider's polling timer; the service is given the clock from ApiFixture.
    test::FakeClock fakeClock;
    std::unique_ptr<UpdateProvider> provider;

    Fixture() {
        // The launcher verifies against the fixture's public key; its start callback records the
        // path and reports success without running anything.
        keyed = std::make_unique<SignedInstallerLauncher>(keys.publicBase64(),
                                                          [this](const QString& p) {
                                                              started << p;
                                                              return true;
                                                          });
        service = std::make_unique<UpdateService>(api, *keyed, clock, downloads.path());
        // The exit callback records the code instead of ending the process.
        provider = std::make_unique<UpdateProvider>(*service, fakeClock,
                                                    [this](int code) { exits << code; });
    }

    QByteArray sign(const QByteArray& data) const { return keys.sign(data); }

    // Scripts one check-version reply whose download URL points at the test server.
    void answer(bool available, bool force = false) {
        QJsonObject body{{"update_available", available},
                         {"force_update", force},
                         {"latest_version", "1.0.30"},
                         {"latest_build", 31},
                         {"download_url", server.origin() + "/files/selvarin-setup.sh"}};
        server.script("GET", kCheck, {HttpReply::json(200, body)});
    }
    // Serves the installer bytes and, at the same path plus .sig, the given signature as Base64
    // text.
    void serveInstaller(const QByteArray& signature) {
        server.script("GET", "/files/selvarin-setup.sh",
                      {HttpReply::raw(200, kInstaller, "application/octet-stream")});
        server.script("GET", "/files/selvarin-setup.sh.sig",
                      {HttpReply::raw(200, signature.toBase64(), "text/plain")});
    }
};

} // namespace

class TestUpdateProvider : public QObject {
    Q_OBJECT
private slots:
    void checkSendsPlatformAndBuildWithoutCredentials() {
        Fixture f;
        f.answer(true);
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(f.provider->updateAvailable());
        QCOMPARE(f.provider->update()->latestVersion, std::optional<QString>("1.0.30"));
        const auto req = f.server.requestsTo(kCheck).first();
        // The check sends platform and current build as query parameters, without the
        // Authorization or device-name headers.
        QCOMPARE(req.query, QString("platform=linux&current_build=26"));
        QVERIFY(req.header("authorization").isEmpty());
        QVERIFY(req.header("x-device-name").isEmpty());
    }

    void failedStartCheckIsLoggedAndKeepsState() {
        test::LogCapture log;
        Fixture f;
        // A 503 still lets checkOnStart complete normally; the failure shows only in the log, and
        // update() stays empty.
        f.server.script("GET", kCheck, {HttpReply::json(503, {{"detail", "down"}})});
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(!f.provider->update());
        QVERIFY(log.contains("Update check failed: "));
    }

    void pollingChecksEveryThirtyMinutes() {
        Fixture f;
        f.answer(false);
        f.provider->startPolling();
        // Nothing is requested before 1800 s; at exactly 1800 s the first check goes out.
        f.fakeClock.advance(1799s);
        QCOMPARE(f.server.count("GET", kCheck), 0);
        f.fakeClock.advance(1s);
        QTRY_COMPARE(f.server.count("GET", kCheck), 1);
        f.provider->startPolling(); // restarting replaces the timer
        // From the restart, 3600 s holds two more periods, for three checks in all.
        f.fakeClock.advance(3600s);
        QTRY_COMPARE(f.server.count("GET", kCheck), 3);
        // An answer with update_available false still leaves update() holding a value.
        QTRY_VERIFY(f.provider->update().has_value());
    }

    void checkNowIsSingleFlightAndRaisesErrors() {
        Fixture f;
        f.answer(true);
        QFuture<bool> first = f.provider->checkNow();
        QVERIFY(f.provider->isChecking());
        // While the first check is pending, a second call returns an already finished future with
        // false and sends no request.
        QFuture<bool> second = f.provider->checkNow();
        QVERIFY(second.isFinished());
        QCOMPARE(second.result(), false); // no answer yet
        QVERIFY(test::waitFor(first));
        QCOMPARE(first.result(), true);
        QCOMPARE(f.server.count("GET", kCheck), 1);
        QVERIFY(!f.provider->isChecking());

        // A 500 makes checkNow's future fail with an ApiError, clears isChecking and keeps the
        // earlier answer.
        f.server.script("GET", kCheck, {HttpReply::json(500, {})});
        QFuture<bool> failing = f.provider->checkNow();
        QVERIFY(test::waitFor(failing));
        QVERIFY(test::failureOf<ApiError>(failing).has_value());
        QVERIFY(!f.provider->isChecking());
        QVERIFY(f.provider->updateAvailable()); // the earlier answer stays
    }

    void downloadReportsProgressAndSavesToTemp() {
        Fixture f;
        f.answer(true);
        f.serveInstaller(f.sign(kInstaller));
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QList<double> progress;
        // Progress is recorded only while isDownloading() is true when changed() fires; the last
        // recorded value must be 1.0.
        connect(f.provider.get(), &UpdateProvider::changed, [&] {
            if (f.provider->isDownloading())
                progress << f.provider->downloadProgress();
        });
        QVERIFY(test::waitFor(f.provider->downloadUpdate()));
        // The file is named after the last URL segment and placed in the downloads folder.
        QCOMPARE(f.provider->downloadedPath(),
                 std::optional<QString>(f.downloads.filePath("selvarin-setup.sh")));
        QFile file(*f.provider->downloadedPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kInstaller);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(!f.provider->isDownloading());
    }

    void failedDownloadSetsTheError() {
        Fixture f;
        f.answer(true);
        // A 404 on the installer still completes the download future, leaves no path and no file
        // behind, and sets an error text.
        f.server.script("GET", "/files/selvarin-setup.sh", {HttpReply::json(404, {})});
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(test::waitFor(f.provider->downloadUpdate()));
        QVERIFY(!f.provider->downloadedPath());
        QVERIFY(f.provider->downloadErrorText().startsWith("Download failed: "));
        QVERIFY(!QFile::exists(f.downloads.filePath("selvarin-setup.sh")));
    }

    void verifiedInstallerStartsAndTheProgramExits() {
        Fixture f;
        f.answer(true);
        f.serveInstaller(f.sign(kInstaller));
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(test::waitFor(f.provider->downloadUpdate()));
        QVERIFY(test::waitFor(f.provider->installUpdate()));
        // A verified installer is started once with its downloaded path, and the exit callback
        // then receives 0.
        QCOMPARE(f.started, QStringList({f.downloads.filePath("selvarin-setup.sh")}));
        QCOMPARE(f.exits, QList<int>({0}));
    }

    void unverifiedInstallerIsNotStarted() {
        test::LogCapture log;
        Fixture f;
        f.answer(true);
        // The signature covers other bytes, so verification fails: nothing starts, nothing exits,
        // the downloaded path is cleared and the error text names the signature.
        f.serveInstaller(f.sign("something else"));
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(test::waitFor(f.provider->downloadUpdate()));
        QVERIFY(test::waitFor(f.provider->installUpdate()));
        QVERIFY(f.started.isEmpty());
        QVERIFY(f.exits.isEmpty());
        QVERIFY(!f.provider->downloadedPath());
        QCOMPARE(f.provider->downloadErrorText(),
                 QString("Download failed: installer signature does not verify"));
    }

    void missingSignatureFileIsNotStarted() {
        Fixture f;
        f.answer(true);
        f.serveInstaller({});
        // The .sig route is scripted to answer 404, so no signature is available to check.
        f.server.script("GET", "/files/selvarin-setup.sh.sig", {HttpReply::json(404, {})});
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        QVERIFY(test::waitFor(f.provider->downloadUpdate()));
        QVERIFY(test::waitFor(f.provider->installUpdate()));
        QVERIFY(f.started.isEmpty());
        QVERIFY(f.provider->downloadErrorText().startsWith("Download failed: "));
    }

    void forcedUpdateCannotBeDismissed() {
        Fixture f;
        f.answer(true, true);
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        // A forced update ignores dismiss(); after a non-forced answer the same call clears the
        // update.
        f.provider->dismiss();
        QVERIFY(f.provider->forceUpdate());
        f.answer(true, false);
        QVERIFY(test::waitFor(f.provider->checkOnStart()));
        f.provider->dismiss();
        QVERIFY(!f.provider->update());
    }

    void installerFileNamesStayInTheTempFolder_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // Each row maps a download URL to the saved file name: the last path segment with the
        // query removed, a fallback name when the segment is empty or "..", and backslashes turned
        // into underscores, so "a\..\b.sh" stays the single name a_.._b.sh.
        QTest::newRow("plain") << "https://x/dl/setup-1.0.30.sh"
                               << "setup-1.0.30.sh";
        QTest::newRow("query") << "https://x/dl/setup.sh?sig=abc"
                               << "setup.sh";
        QTest::newRow("dot-dot") << "https://x/dl/.."
                                 << "selvarin-installer";
        QTest::newRow("trailing slash") << "https://x/dl/"
                                        << "selvarin-installer";
        QTest::newRow("backslash") << "https://x/dl/a\\..\\b.sh"
                                   << "a_.._b.sh";
    }
    void installerFileNamesStayInTheTempFolder() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(UpdateService::installerFileName(url), name);
    }
};

QTEST_GUILESS_MAIN(TestUpdateProvider)
#include "tst_update_provider.moc"
