/*
 * Sends the app's REST requests and turns each one into a future of ApiResponse or ApiError. A
 * request is described by a Call. start wraps it in a promise, and run sends it once through
 * sendOnce. On failure, handleFailure may repeat a GET or HEAD once after a transient connection
 * error, then renewOrFail may renew the access token after a 401 and repeat the request once.
 * Every repeat goes back through run, so it picks up the token currently in storage. download
 * streams a GET into a file that replaces the target only when the whole download succeeds.
 */
#include "services/api_service.h"

#include "core/log.h"
#include "services/future_chain.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"
#include "utils/device_headers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPromise>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrlQuery>

namespace selvarin {

namespace {

// Put into the Call's extras on the repeat, so a request that was already repeated for a
// connection error is not repeated again.
const QString kRetriedMarker = QStringLiteral("__retried");

// A blank or whitespace-only body becomes null, and a JSON object or array becomes that value.
// Anything else becomes the raw text as a string, whether it is malformed or valid JSON that is
// neither an object nor an array.
QJsonValue decodeBody(const QByteArray& body) {
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error == QJsonParseError::NoError) {
        if (doc.isObject())
            return doc.object();
        if (doc.isArray())
            return doc.array();
    }
    return QString::fromUtf8(body);
}

// Replaces quote, CR and LF with underscores so a name cannot close the quoted header value or
// start a new header line; for example, a"b becomes a_b.
QByteArray quotedFormName(const QString& name) {
    QString out = name;
    out.replace(u'"', u'_').replace(u'\r', u'_').replace(u'\n', u'_');
    return out.toUtf8();
}

// Writes `form` as multipart/form-data into `body` and sets the request's
// content type with the boundary.
bool writeMultipart(const MultipartForm& form, RequestBodyDevice& body, QNetworkRequest& request,
                    QString* error) {
    // A random 64-bit number in hex after a fixed prefix makes it unlikely that the boundary
    // appears inside the content.
    const QByteArray boundary =
        "----selvarin" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    for (const auto& field : form.fields) {
        body.appendBytes("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                         quotedFormName(field.name) + "\"\r\n\r\n" + field.value.toUtf8() + "\r\n");
    }
    // Files follow all plain fields. Each part ends with CRLF, and the final boundary carries the
    // trailing "--".
    for (const auto& file : form.files) {
        QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                          quotedFormName(file.name) + "\"; filename=\"" +
                          quotedFormName(file.fileName) + "\"\r\n";
        if (!file.contentType.isEmpty())
            head += "Content-Type: " + file.contentType + "\r\n";
        head += "\r\n";
        body.appendBytes(head);
        // With no path, the form's bytes are used; otherwise the body device reads the file. A
        // read failure aborts the whole form, with the reason left in error.
        if (file.filePath.isEmpty())
            body.appendBytes(file.data);
        else if (!body.appendFile(file.filePath, error))
            return false;
        body.appendBytes("\r\n");
    }
    body.appendBytes("--" + boundary + "--\r\n");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));
    return true;
}

QString urlForLog(const QUrl& url) {
    // Query values can hold what the user typed; the path identifies the call.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

// Holds everything needed to send a request again; each repeat copies it and changes only the
// extras or the renewed flag.
struct ApiService::Call {
    QByteArray method;
    QUrl url;
    QByteArray body;
    // True only when the body is serialized JSON; sendOnce then sets the application/json content
    // type.
    bool jsonBody = false;
    std::optional<MultipartForm> form;
    Progress onProgress;
    // Per-request values that travel with the request and are never sent.
    QVariantMap extras;
    // Set on the repeat after a renewal, so that its own 401 goes to the caller.
    bool renewed = false;
};

ApiService::ApiService(StorageService& storage, TokenRefresher& refresher, Clock& clock,
                       QObject* parent)
    : QObject(parent), _storage(storage), _refresher(refresher), _clock(clock) {}

// A list value adds one query item per element, so ids=[1,2] gives ids=1&ids=2. Every other value
// is sent as its toString text.
QFuture<ApiResponse> ApiService::get(const QString& url, const QVariantMap& queryParams) {
    Call call;
    call.method = QByteArrayLiteral("GET");
    call.url = QUrl(url);
    if (!queryParams.isEmpty()) {
        QUrlQuery query(call.url);
        for (auto it = queryParams.cbegin(); it != queryParams.cend(); ++it) {
            if (it.value().typeId() == QMetaType::QVariantList ||
                it.value().typeId() == QMetaType::QStringList) {
                for (const QVariant& item : it.value().toList())
                    query.addQueryItem(it.key(), item.toString());
            } else {
                query.addQueryItem(it.key(), it.value().toString());
            }
        }
        call.url.setQuery(query);
    }
    return start(std::move(call));
}

QFuture<ApiResponse> ApiService::post(const QString& url, const QJsonValue& data) {
    Call call;
    call.method = QByteArrayLiteral("POST");
    call.url = QUrl(url);
    // An object or array is sent as compact JSON with the JSON content type. A string is sent as
    // raw UTF-8 with no content type, and null, numbers or booleans send an empty body.
    if (data.isObject() || data.isArray()) {
        call.body = data.isObject() ? QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact);
        call.jsonBody = true;
    } else if (data.isString()) {
        call.body = data.toString().toUtf8();
    }
    return start(std::move(call));
}

// The writer's text is sent as JSON exactly as written, with no re-encoding.
QFuture<ApiResponse> ApiService::post(const QString& url, const OrderedJsonWriter& body) {
    Call call;
    call.method = QByteArrayLiteral("POST");
    call.url = QUrl(url);
    call.body = body.toUtf8();
    call.jsonBody = true;
    return start(std::move(call));
}

QFuture<ApiResponse> ApiService::uploadMultipart(const QString& url, const MultipartForm& form,
                                                 Progress onProgress) {
    Call call;
    call.method = QByteArrayLiteral("POST");
    call.url = QUrl(url);
    call.form = form;
    call.onProgress = std::move(onProgress);
    return start(std::move(call));
}

QFuture<ApiResponse> ApiService::start(Call call) {
    auto promise = std::make_shared<QPromise<ApiResponse>>();
    promise->start();
    // The future is taken before run, because run can finish the promise before it returns, for
    // example when an upload file cannot be read. The shared pointer keeps the promise alive until
    // the callback runs.
    QFuture<ApiResponse> future = promise->future();
    run(call, [promise](Outcome outcome) {
        if (auto* response = std::get_if<ApiResponse>(&outcome))
            promise->addResult(*response);
        else
            promise->setException(std::get<ApiError>(outcome));
        promise->finish();
    });
    return future;
}

void ApiService::run(const Call& call, Done done) {
    // The Call and the callback are captured by value, so a later repeat still has them after the
    // caller's references are gone.
    sendOnce(call, [this, call, done](Outcome outcome) {
        if (std::holds_alternative<ApiResponse>(outcome))
            done(std::move(outcome));
        else
            handleFailure(call, std::get<ApiError>(outcome), done);
    });
}

void ApiService::sendOnce(const Call& call, Done done) {
    QNetworkRequest request(call.url);
    // Request hook: the bearer token as the store holds it now (a renewal in
    // between has replaced it), then the device headers.
    const QString access = _storage.accessToken().value_or(QString());
    // With no token, or an empty one, the request goes out without an Authorization header.
    if (!access.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + access.toUtf8());
    for (const auto& [name, value] : deviceHeaders())
        request.setRawHeader(name, value);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (call.jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));

    // Deleted here only on the early failure path, before it reaches HttpExchange::start.
    auto* body = new RequestBodyDevice;
    if (call.form) {
        // Built anew for every send: a repeated upload reads its files again.
        QString error;
        if (!writeMultipart(*call.form, *body, request, &error)) {
            delete body;
            done(ApiError(ApiError::Kind::unknown,
                          QStringLiteral("Could not read the file to upload: %1").arg(error)));
            return;
        }
    } else {
        body->appendBytes(call.body);
    }

    HttpExchange::Options options;
    // Multipart uploads use the upload time-outs; every other request uses the regular ones.
    options.timeouts = call.form ? _timeouts.upload : _timeouts.regular;
    options.onUpload = call.onProgress;
    options.maxBodyBytes = _maxBodyBytes;
    HttpExchange::start(
        _client, _clock, request, call.method, body, options, [done](HttpExchange::Result result) {
            if (result.error) {
                done(*result.error);
                return;
            }
            // Decoded before the status check so that a failed answer still carries its body.
            const QJsonValue body = decodeBody(result.body);
            // Any status from 200 to 299 succeeds; for example, 204 gives a response whose data is
            // null. A 301 or 404 fails as badResponse and carries the status and body.
            if (result.status < 200 || result.status > 299) {
                ApiError error(
                    ApiError::Kind::badResponse,
                    QStringLiteral("Request failed with status code %1").arg(result.status));
                error.setResponse(result.status, body);
                done(error);
                return;
            }
            ApiResponse response;
            response.status = result.status;
            response.headers = result.headers;
            response.data = body;
            done(response);
        });
}

// Counts as transient if the kind is connectionError, if the network layer reported one of the
// listed socket or protocol failures, or if the message text names a closed or reset connection.
bool ApiService::isTransientConnError(const ApiError& error) {
    if (error.kind() == ApiError::Kind::connectionError)
        return true;
    switch (error.underlyingError()) {
    // The socket and HTTP-protocol failures of the network layer: a pooled
    // connection that the service closed or reset under us.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return true;
    default:
        break;
    }
    // The message and the underlying text are joined so that a failure described only in words is
    // still recognised.
    const QString text = error.message() + u' ' + error.underlyingText();
    return text.contains(QLatin1String("Connection closed before full header")) ||
           text.contains(QLatin1String("Connection reset")) ||
           text.contains(QLatin1String("connection closed"));
}

void ApiService::handleFailure(const Call& call, const ApiError& error, Done done) {
    // Only GET and HEAD are repeated after a connection error.
    const bool idempotent = call.method == "GET" || call.method == "HEAD";
    if (isTransientConnError(error) && idempotent && !call.extras.value(kRetriedMarker).toBool()) {
        Call again = call;
        again.extras.insert(kRetriedMarker, true);
        qCDebug(lcApi).noquote().nospace()
            << "Transient conn error → retrying once: " << urlForLog(call.url);
        // The repeat can still renew the token on its own 401. If it fails in the end, renewOrFail
        // is given the original Call and error, so the caller sees the first failure.
        run(again, [this, call, error, done](Outcome outcome) {
            if (std::holds_alternative<ApiResponse>(outcome))
                done(std::move(outcome));
            else
                renewOrFail(call, error, done);
        });
        return;
    }
    renewOrFail(call, error, done);
}

void ApiService::renewOrFail(const Call& call, const ApiError& error, Done done) {
    const QString url = call.url.toString();
    // The error is passed through unchanged in these cases: any status other than 401 (an error
    // with no response has no status), a request already repeated after a renewal, and the refresh
    // and login URLs themselves, matched by their text.
    if (error.status() != 401 || call.renewed || url.contains(QLatin1String("token/refresh")) ||
        url.contains(QLatin1String("/login"))) {
        done(error);
        return;
    }
    whenFinished(_refresher.refreshAccessToken(), this,
                 [this, call, error, done](QFuture<RefreshResult> refreshed) {
                     // A refresh future that ends without a result gives the caller the original
                     // error.
                     if (refreshed.resultCount() == 0) {
                         done(error);
                         return;
                     }
                     switch (refreshed.result()) {
                     case RefreshResult::ok: {
                         Call again = call;
                         again.renewed = true;
                         // If the repeat after renewal fails, the caller gets the first 401 error
                         // rather than the repeat's error.
                         run(again, [error, done](Outcome outcome) {
                             if (std::holds_alternative<ApiResponse>(outcome))
                                 done(std::move(outcome));
                             else
                                 done(error);
                         });
                         return;
                     }
                     // Storage is cleared and the session-expired callback runs before the caller
                     // sees the 401.
                     case RefreshResult::expired:
                         _onAuthExpired();
                         done(error);
                         return;
                     case RefreshResult::networkError:
                         done(error);
                         return;
                     }
                 });
}

void ApiService::_onAuthExpired() {
    qCDebug(lcAuth).noquote().nospace() << "Refresh token expired — forcing logout";
    // Clearing the store means later requests carry no bearer token; the session-expired callback
    // is called only if one is set.
    _storage.clear();
    if (onSessionExpired)
        onSessionExpired();
}

QFuture<QString> ApiService::download(const QString& url, const QString& filePath,
                                      Progress onProgress) {
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    auto fail = [promise](const ApiError& error) {
        promise->setException(error);
        promise->finish();
    };

    // Creates any missing parent folders. The result is not checked; if this fails, opening the
    // file fails below and is reported there.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    // Written under a temporary name and renamed over the final one only when
    // complete, so a broken download never leaves a partial file that looks whole.
    auto file = std::make_shared<QSaveFile>(filePath);
    // With the fallback off, the file never writes straight to the target, so the target is never
    // left partly written.
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly)) {
        fail(ApiError(ApiError::Kind::unknown,
                      QStringLiteral("Could not create the file: %1").arg(file->errorString())));
        return future;
    }

    HttpExchange::Options options;
    options.timeouts = _timeouts.regular;
    // The body is written into the file as it arrives instead of being kept in memory.
    options.sink = file.get();
    options.onDownload = std::move(onProgress);
    // The callback holds the file's shared pointer, so the file stays open until the exchange
    // ends.
    HttpExchange::start(
        _client, _clock, QNetworkRequest(QUrl(url)), QByteArrayLiteral("GET"), QByteArray(),
        options, [promise, file, filePath, fail](HttpExchange::Result result) {
            if (result.error) {
                // Cancelling discards the temporary file, so the target keeps its earlier content
                // or stays absent.
                file->cancelWriting();
                fail(*result.error);
                return;
            }
            if (result.status < 200 || result.status > 299) {
                file->cancelWriting();
                ApiError error(
                    ApiError::Kind::badResponse,
                    QStringLiteral("Request failed with status code %1").arg(result.status));
                error.setResponse(result.status, decodeBody(result.body));
                fail(error);
                return;
            }
            // commit renames the temporary file over the final path. If that fails, the download
            // is reported as a failure with the file's error text.
            if (!file->commit()) {
                fail(ApiError(
                    ApiError::Kind::unknown,
                    QStringLiteral("Could not save the file: %1").arg(file->errorString())));
                return;
            }
            promise->addResult(filePath);
            promise->finish();
        });
    return future;
}

} // namespace selvarin
