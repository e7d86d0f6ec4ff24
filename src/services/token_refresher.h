#pragma once

#include "core/clock.h"
#include "services/http_exchange.h"
#include "services/refresh_result.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <memory>

class QNetworkAccessManager;

namespace selvarin {

class StorageService;

// Turns the stored refresh token into a new access token. At most one refresh
// runs at a time: whoever asks while it runs gets that refresh's outcome. It
// never fails its future and never clears the session; every caller decides
// what `expired` means for it.
class TokenRefresher : public QObject {
    Q_OBJECT
public:
    TokenRefresher(StorageService& storage, Clock& clock, QObject* parent = nullptr);
    ~TokenRefresher() override;

    QFuture<RefreshResult> refreshAccessToken();

    bool isRefreshing() const { return _inFlight; }
    // The bare client's limits (10 s each); tests shorten them.
    void setTimeouts(const HttpTimeouts& timeouts) { _timeouts = timeouts; }

private:
    QNetworkAccessManager& bareClient();
    RefreshResult evaluate(const HttpExchange::Result& result, const QString& sentRefresh);
    void complete(RefreshResult outcome);

    StorageService& _storage;
    Clock& _clock;
    HttpTimeouts _timeouts{Millis(10000), Millis(10000), Millis(10000)};
    // Made on first use; it has none of the REST client's hooks: no bearer
    // token, no retry, no renewal (that would recurse into this refresher).
    std::unique_ptr<QNetworkAccessManager> _bareClient;
    // Whether a refresh runs, and everyone waiting for it. Each caller gets a
    // future of its own: a QFuture of Qt 6.4 keeps only one continuation, so
    // one future shared by several callers would silently drop all but one.
    bool _inFlight = false;
    QList<std::shared_ptr<QPromise<RefreshResult>>> _waiters;
};

} // namespace selvarin
