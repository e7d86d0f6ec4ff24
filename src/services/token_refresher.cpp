/*
 * Performs the refresh-token exchange over a client of its own and fans one outcome out to every
 * concurrent caller. refreshAccessToken queues a promise per caller and, only when no refresh is
 * running, posts the stored refresh token; evaluate classifies the answer and saves new tokens,
 * and complete then resolves every queued promise with the same RefreshResult. _inFlight and
 * _waiters are the only shared state, and complete is the one place that resets them.
 */
#include "services/token_refresher.h"

#include "config/api_config.h"
#include "core/json.h"
#include "core/log.h"
#include "services/storage_service.h"
#include "utils/device_headers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace selvarin {

TokenRefresher::TokenRefresher(StorageService& storage, Clock& clock, QObject* parent)
    : QObject(parent), _storage(storage), _clock(clock) {}

// Waiters get networkError, a transient outcome, rather than being left pending forever.
TokenRefresher::~TokenRefresher() {
    // Release anyone still waiting; the request itself dies with the client.
    if (_inFlight)
        complete(RefreshResult::networkError);
}

QNetworkAccessManager& TokenRefresher::bareClient() {
    if (!_bareClient)
        _bareClient = std::make_unique<QNetworkAccessManager>();
    return *_bareClient;
}

QFuture<RefreshResult> TokenRefresher::refreshAccessToken() {
    // Started at once so the future counts as running before any result is added.
    auto promise = std::make_shared<QPromise<RefreshResult>>();
    promise->start();
    const QFuture<RefreshResult> future = promise->future();
    _waiters.append(promise);
    // A later caller only joins the queue; the running request's outcome reaches it too.
    if (_inFlight)
        return future;
    _inFlight = true;

    const QString refresh = _storage.refreshToken().value_or(QString());
    // Nothing to send: resolved synchronously, so the returned future has already finished with
    // expired.
    if (refresh.isEmpty()) {
        complete(RefreshResult::expired);
        return future;
    }

    QNetworkRequest request(QUrl(ApiConfig::endpoint(QStringLiteral("/auth/token/refresh/"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : deviceHeaders())
        request.setRawHeader(name, value);
    // The body is the JSON object {"refresh": <token>} in compact form.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh"), refresh}})
                                .toJson(QJsonDocument::Compact);

    HttpExchange::Options options;
    options.timeouts = _timeouts;
    // Caps the answer at 1 MiB (1024 * 1024 bytes).
    options.maxBodyBytes = 1024 * 1024;
    HttpExchange::start(bareClient(), _clock, request, QByteArrayLiteral("POST"), body, options,
                        [this, refresh](HttpExchange::Result result) {
                            // Defaults to networkError so that an exception thrown by evaluate
                            // still releases every waiter.
                            RefreshResult outcome = RefreshResult::networkError;
                            try {
                                outcome = evaluate(result, refresh);
                            } catch (const std::exception& e) {
                                qCDebug(lcAuth).noquote().nospace()
                                    << "[refresh] unexpected error: " << e.what();
                            }
                            complete(outcome);
                        });
    return future;
}

RefreshResult TokenRefresher::evaluate(const HttpExchange::Result& result,
                                       const QString& sentRefresh) {
    if (result.error) {
        qCDebug(lcAuth).noquote().nospace()
            << "[refresh] transport error: " << ApiError::kindName(result.error->kind()) << " "
            << result.error->message();
        return RefreshResult::networkError;
    }
    // Checked before the body is parsed, so any 401 or 403 means expired whatever the body holds.
    if (result.status == 401 || result.status == 403) {
        qCDebug(lcAuth).noquote().nospace() << "[refresh] expired (HTTP " << result.status << ")";
        return RefreshResult::expired;
    }
    const auto body = json::parseObject(result.body);
    // Any other status, or a body that is not a JSON object, is treated as transient.
    if (result.status != 200 || !body) {
        qCDebug(lcAuth).noquote().nospace() << "[refresh] transient HTTP " << result.status;
        return RefreshResult::networkError;
    }
    const QJsonValue accessValue = body->value(QStringLiteral("access"));
    const QJsonValue refreshValue = body->value(QStringLiteral("refresh"));
    const QString access = accessValue.isString() ? accessValue.toString() : QString();
    // A missing, non-string or empty access field counts as transient, not as an expired session.
    if (access.isEmpty()) {
        qCDebug(lcAuth).noquote().nospace() << "[refresh] 200 but missing access field";
        return RefreshResult::networkError;
    }
    // A sign-out (or another sign-in) while the request ran must not be undone
    // by storing tokens of the session that was just ended.
    if (_storage.refreshToken().value_or(QString()) != sentRefresh) {
        qCDebug(lcAuth).noquote().nospace()
            << "[refresh] session changed meanwhile, answer dropped";
        // Expired only when no session remains at all; if another session took its place, the
        // caller may retry with that one.
        return _storage.isLoggedIn() ? RefreshResult::networkError : RefreshResult::expired;
    }
    // When the server does not rotate the refresh token, or sends it empty or not as a string, the
    // one just sent is kept.
    const QString newRefresh = refreshValue.isString() && !refreshValue.toString().isEmpty()
                                   ? refreshValue.toString()
                                   : sentRefresh;
    _storage.saveTokens(access, newRefresh);
    qCDebug(lcAuth).noquote().nospace() << "[refresh] ok";
    return RefreshResult::ok;
}

void TokenRefresher::complete(RefreshResult outcome) {
    // Cleared first, so that a waiter that asks again at once starts a fresh refresh.
    const auto waiters = std::exchange(_waiters, {});
    _inFlight = false;
    // Every waiter gets the identical outcome, in the order it asked.
    for (const auto& promise : waiters) {
        promise->addResult(outcome);
        promise->finish();
    }
}

} // namespace selvarin
