#pragma once

#include "config/api_config.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "support/fake_clock.h"
#include "support/fake_secret_protector.h"
#include "support/test_http_server.h"

#include <QTemporaryDir>

namespace selvarin::test {

// The REST stack as start-up wires it, against a scripted loopback server, on
// virtual time: a store in a temporary folder, the refresher, the client and
// the authentication calls.
struct BackendFixture {
    QTemporaryDir dir;
    FakeSecretProtector protector;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    StorageService storage{prefs, protector};
    TestHttpServer server;
    FakeClock clock;
    TokenRefresher refresher{storage, clock};
    ApiService api{storage, refresher, clock};
    AuthService auth{api, storage, clock};

    BackendFixture() {
        prefs.load();
        storage.init().waitForFinished();
        if (!server.listen())
            qFatal("the test server cannot listen");
        ApiConfig::setOrigin(server.origin());
    }

    QString url(const QString& path) const { return ApiConfig::endpoint(path); }
    static QString route(const QString& path) { return QStringLiteral("/api/v1") + path; }

    void signIn(const QString& access = QStringLiteral("acc-1"),
                const QString& refresh = QStringLiteral("ref-1")) {
        storage.saveTokens(access, refresh);
    }
};

// An origin on which nothing listens: connections are refused at once.
QString unreachableOrigin();

} // namespace selvarin::test
