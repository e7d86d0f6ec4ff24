/*
 * Checks the static ApiConfig settings and the device headers. It covers how media and REST
 * addresses are built from the configured origin, how an environment variable overrides the
 * build-time origin, which origins validate() accepts, and how host names become the X-Device-Name
 * value. ApiConfig keeps its origin as state shared by all test functions, so cleanup() restores
 * the build default after each one.
 */
#include "config/api_config.h"
#include "config/build_config.h"
#include "utils/device_headers.h"

#include <QtTest>

using namespace selvarin;

class TestApiConfig : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs cleanup() after every test function; without it an origin set by one test would
    // carry into the next.
    void cleanup() { ApiConfig::setOrigin(QString::fromUtf8(build::kServiceOrigin)); }

    void mediaUrl_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The origin set in mediaUrl() ends in a slash, yet this row expects a single slash before
        // media, so a trailing slash on the origin is dropped.
        QTest::newRow("relative") << "/media/a.png"
                                  << "https://chat.example.com/media/a.png";
        // Absolute http and https addresses come back unchanged, whatever the origin.
        QTest::newRow("https kept") << "https://cdn.example.com/a.png"
                                    << "https://cdn.example.com/a.png";
        QTest::newRow("http kept") << "http://cdn.example.com/a.png"
                                   << "http://cdn.example.com/a.png";
        // No separator is added: the service sends paths that begin with "/".
        QTest::newRow("no slash") << "media/a.png"
                                  << "https://chat.example.commedia/a.png";
    }
    void mediaUrl() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        ApiConfig::setOrigin("https://chat.example.com/");
        QCOMPARE(ApiConfig::mediaUrl(path), expected);
    }

    // The REST base is the origin plus /api/v1, and endpoint() appends its path verbatim, trailing
    // slash included.
    void endpointsHangOffTheRestBase() {
        ApiConfig::setOrigin("https://chat.example.com");
        QCOMPARE(ApiConfig::restBase(), QString("https://chat.example.com/api/v1"));
        QCOMPARE(ApiConfig::endpoint("/auth/login/"),
                 QString("https://chat.example.com/api/v1/auth/login/"));
    }

    void environmentOverridesTheBuildSetting() {
        qputenv("SELVARIN_SERVICE_ORIGIN", "https://other.example.org");
        // initFromEnvironment() returns an empty optional when the variable's value was accepted;
        // the origin then reads back as that value.
        QCOMPARE(ApiConfig::initFromEnvironment(), std::nullopt);
        QCOMPARE(ApiConfig::origin(), QString("https://other.example.org"));
        qunsetenv("SELVARIN_SERVICE_ORIGIN");
        // With the variable gone, a second call falls back to build::kServiceOrigin, which also
        // leaves the state as cleanup() expects.
        ApiConfig::initFromEnvironment();
        QCOMPARE(ApiConfig::origin(), QString::fromUtf8(build::kServiceOrigin));
    }

    void plainHttpOnlyForThisComputer_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://chat.example.com" << true;
        QTest::newRow("https with port") << "https://chat.example.com:8443" << true;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8765" << true;
        QTest::newRow("http localhost") << "http://localhost:8765" << true;
        QTest::newRow("http ::1") << "http://[::1]:8765" << true;
        QTest::newRow("http lan") << "http://192.168.1.20:8765" << false;
        QTest::newRow("http public") << "http://chat.example.com" << false;
        QTest::newRow("http lookalike") << "http://localhost.example.com" << false;
        QTest::newRow("ftp") << "ftp://chat.example.com" << false;
        // An origin may hold only a scheme, a host and an optional port; a path, a non-URL or an
        // empty string yields a problem text.
        QTest::newRow("with path") << "https://chat.example.com/api" << false;
        QTest::newRow("garbage") << "not a url" << false;
        QTest::newRow("empty") << "" << false;
    }
    void plainHttpOnlyForThisComputer() {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        const auto problem = ApiConfig::validate(origin);
        QCOMPARE(!problem.has_value(), accepted);
        // Only the LAN row checks the wording of the problem; the other refusals are checked only
        // by its presence.
        if (origin == "http://192.168.1.20:8765")
            QVERIFY(problem->contains("must be reached over HTTPS"));
    }

    void deviceName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << "office-pc" << QByteArray("office-pc");
        // An empty host name falls back to the fixed name Device.
        QTest::newRow("empty") << "" << QByteArray("Device");
        // Names are cut to 120 characters: 150 h's give 120, and exactly 120 stay whole.
        QTest::newRow("150 chars") << QString(150, 'h') << QByteArray(120, 'h');
        QTest::newRow("120 chars") << QString(120, 'h') << QByteArray(120, 'h');
        // CR and LF are removed without a replacement, so the name cannot break the header line;
        // the rest of the text is kept.
        QTest::newRow("line break") << "evil\r\nX-Injected: 1" << QByteArray("evilX-Injected: 1");
        // 119 letters, one emoji and a b: the expected result keeps the emoji whole as four UTF-8
        // bytes and drops the b, so the cut never splits the surrogate pair.
        QString wide = QString(119, 'a') + QString::fromUtf8("😀") + "b";
        QTest::newRow("no split surrogates")
            << wide << (QByteArray(119, 'a') + QString::fromUtf8("😀").toUtf8());
    }
    void deviceName() {
        QFETCH(QString, host);
        QFETCH(QByteArray, expected);
        QCOMPARE(deviceNameFor(host), expected);
    }

    void deviceHeadersNameThisPlatform() {
        const HeaderList headers = deviceHeaders();
        // deviceHeaders() gives exactly two pairs in a fixed order, type first. The name is
        // derived from the machine host name through deviceNameFor().
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[0].first, QByteArray("X-Device-Type"));
        QCOMPARE(headers[0].second, QByteArray("linux"));
        QCOMPARE(headers[1].first, QByteArray("X-Device-Name"));
        QCOMPARE(headers[1].second, deviceNameFor(QSysInfo::machineHostName()));
    }
};

QTEST_GUILESS_MAIN(TestApiConfig)
#include "tst_api_config.moc"
