#pragma once

#include "config/api_config.h"
#include "core/clock.h"
#include "services/api_service.h"
#include "services/preferences_store.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "support/fake_secret_protector.h"
#include "support/test_http_server.h"

#include <QTemporaryDir>
#include <memory>

namespace selvarin::test {

// A REST client wired as the program wires it, pointed at a scripted loopback
// server, with a signed-in session in a throwaway profile.
struct ApiFixture {
    QTemporaryDir dir;
    TestHttpServer server;
    SystemClock clock;
    FakeSecretProtector protector;
    PreferencesStore prefs{dir.filePath("prefs.json")};
    StorageService storage{prefs, protector};
    TokenRefresher refresher{storage, clock};
    ApiService api{storage, refresher, clock};

    ApiFixture() {
        server.listen();
        ApiConfig::setOrigin(server.origin());
        storage.init().waitForFinished();
        storage.saveTokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
    }
};

} // namespace selvarin::test
