#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/api_error.h"
#include "services/http_exchange.h"
#include "services/multipart_form.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <variant>

namespace selvarin {

class StorageService;
class TokenRefresher;

// A successful answer (status 200-299).
struct ApiResponse {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    // The body decoded as JSON (object or list); a body that is not JSON is a
    // JSON text; an empty body is null.
    QJsonValue data;
    QJsonObject object() const { return data.toObject(); }
};

// The one client for the chat service's REST interface. Every request carries
// the bearer token (when one is held) and the device headers. A read broken by
// a dropped connection is sent once more; a 401 renews the access token through
// the shared refresher and repeats the request once; when the session cannot
// be renewed, the stored session is cleared and onSessionExpired is called.
// Failures reach callers as ApiError through the returned future.
class ApiService : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Timeouts {
        HttpTimeouts regular{Millis(15000), Millis(60000), Millis(600000)};
        HttpTimeouts upload{Millis(15000), Millis(300000), Millis(1800000)};
    };

    ApiService(StorageService& storage, TokenRefresher& refresher, Clock& clock,
               QObject* parent = nullptr);

    // Set by start-up and then by the root view; called after the stored
    // session was cleared because the service no longer accepts it.
    std::function<void()> onSessionExpired;

    QFuture<ApiResponse> get(const QString& url, const QVariantMap& queryParams = {});
    // An object or list is sent as JSON; null or undefined sends no body.
    QFuture<ApiResponse> post(const QString& url, const QJsonValue& data = {});
    // A JSON object whose keys go out in the order they were added, for the
    // endpoints whose bodies have a fixed key order.
    QFuture<ApiResponse> post(const QString& url, const OrderedJsonWriter& body);
    // POST of a multipart form with the upload limits; onProgress(sent, total).
    QFuture<ApiResponse> uploadMultipart(const QString& url, const MultipartForm& form,
                                         Progress onProgress = {});

    // A plain GET (no token, no device headers, as the service serves media and
    // installers to anyone holding the address) written to `filePath`. The
    // file appears under that name only once complete; a failed download
    // leaves no file behind and an existing file untouched. The future gives
    // the path. onProgress(received, total), total -1 when unknown.
    QFuture<QString> download(const QString& url, const QString& filePath,
                              Progress onProgress = {});

    void setTimeouts(const Timeouts& timeouts) { _timeouts = timeouts; }
    const Timeouts& timeouts() const { return _timeouts; }
    // Larger answers are refused with an error instead of being held in memory.
    void setMaxBodyBytes(qint64 bytes) { _maxBodyBytes = bytes; }

    static bool isTransientConnError(const ApiError& error);

private:
    struct Call;
    using Outcome = std::variant<ApiResponse, ApiError>;
    using Done = std::function<void(Outcome)>;

    QFuture<ApiResponse> start(Call call);
    void run(const Call& call, Done done);
    void sendOnce(const Call& call, Done done);
    void handleFailure(const Call& call, const ApiError& error, Done done);
    void renewOrFail(const Call& call, const ApiError& error, Done done);
    void _onAuthExpired();

    StorageService& _storage;
    TokenRefresher& _refresher;
    Clock& _clock;
    QNetworkAccessManager _client;
    Timeouts _timeouts;
    qint64 _maxBodyBytes = 32 * 1024 * 1024;
};

} // namespace selvarin
