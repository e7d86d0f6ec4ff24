#include "services/http_exchange.h"

#include <QNetworkAccessManager>

namespace selvarin {

void HttpExchange::start(QNetworkAccessManager& network, Clock& clock,
                         const QNetworkRequest& request, const QByteArray& method,
                         RequestBodyDevice* body, Options options, Done done) {
    auto* exchange = new HttpExchange(network, clock, std::move(options), std::move(done));
    exchange->send(request, method, body);
}

void HttpExchange::start(QNetworkAccessManager& network, Clock& clock,
                         const QNetworkRequest& request, const QByteArray& method,
                         const QByteArray& body, Options options, Done done) {
    auto* device = new RequestBodyDevice;
    device->appendBytes(body);
    start(network, clock, request, method, device, std::move(options), std::move(done));
}

HttpExchange::HttpExchange(QNetworkAccessManager& network, Clock& clock, Options options, Done done)
    : QObject(&network), _network(network), _clock(clock), _options(std::move(options)),
      _done(std::move(done)) {}

void HttpExchange::send(const QNetworkRequest& request, const QByteArray& method,
                        RequestBodyDevice* body) {
    QNetworkRequest req(request);
    // Our own timers below decide about time-outs, on the injected clock.
    req.setTransferTimeout(0);
    // Every request, a GET included, goes out with a body device that cannot be
    // rewound and is never buffered, so that the network layer cannot send it
    // a second time on its own (see RequestBodyDevice).
    if (!body)
        body = new RequestBodyDevice;
    body->setParent(this);
    req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Redirects are followed here (finish()), since the network layer would
    // have to rewind the body for some of them.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    _request = req;
    _method = method;
    req.setHeader(QNetworkRequest::ContentLengthHeader, body->totalSize());
    _hasBody = body->totalSize() > 0;
    _reply = _network.sendCustomRequest(req, method, body);
    _reply->setParent(this);

    const auto& t = _options.timeouts;
    // The connect limit starts when a socket starts connecting: a request that
    // reuses a pooled connection has nothing to wait for. The connection shows
    // itself by the TLS handshake (encrypted) or by the body being written.
    // A plain-http request without a body gives no such sign before the
    // answer, so it has no separate connect limit; plain http is only allowed
    // to this computer, where a connection is made or refused at once, and
    // the receive limit still ends a request that hangs.
    const bool connectVisible = req.url().scheme() == QLatin1String("https") || _hasBody;
    connect(_reply, &QNetworkReply::socketStartedConnecting, this, [this, connectVisible] {
        if (!_connected && connectVisible)
            _connectTimer = _clock.singleShot(_options.timeouts.connect, [this] {
                abortWith(ApiError::Kind::connectionTimeout,
                          QStringLiteral("Connection timed out"));
            });
    });
    _receiveTimer = _clock.singleShot(t.receive, [this] {
        if (_hasBody && !_sent)
            abortWith(ApiError::Kind::sendTimeout, QStringLiteral("Sending timed out"));
        else
            abortWith(ApiError::Kind::receiveTimeout, QStringLiteral("Receiving timed out"));
    });
    if (_hasBody)
        _sendTimer = _clock.singleShot(t.send, [this] {
            abortWith(ApiError::Kind::sendTimeout, QStringLiteral("Sending timed out"));
        });

    connect(_reply, &QNetworkReply::encrypted, this, [this] { onConnected(); });
    // Qt may report the request as sent once its header is out, so for a body
    // only the upload progress reaching the total counts as sent.
    connect(_reply, &QNetworkReply::requestSent, this, [this] {
        if (_hasBody)
            onConnected();
        else
            onRequestSent();
    });
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
        onRequestSent();
        onActivity();
    });
    // Upload progress is reported only while the body is written on a
    // connected socket, so any report (even 0 of 0 for an empty body) shows
    // that the connection is up. The total is ours: the network layer does not
    // know the size of a body it may not buffer.
    const qint64 total = body->totalSize();
    connect(_reply, &QNetworkReply::uploadProgress, this, [this, total](qint64 sent, qint64) {
        onConnected();
        onActivity();
        if (sent >= total) {
            _sent = true;
            _sendTimer.reset();
        }
        if (sent > _lastSent && sent <= total) {
            _lastSent = sent;
            if (_options.onUpload)
                _options.onUpload(sent, total);
        }
    });
    connect(_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (received > 0)
            onRequestSent();
        onActivity();
        if (!streaming() && (received > _options.maxBodyBytes || total > _options.maxBodyBytes)) {
            abortWith(ApiError::Kind::unknown, QStringLiteral("The answer is too large"));
            return;
        }
        if (_options.onDownload)
            _options.onDownload(received, total);
    });
    connect(_reply, &QNetworkReply::readyRead, this, [this] {
        onRequestSent();
        onActivity();
        if (streaming() && !_abortReason) {
            const QByteArray chunk = _reply->readAll();
            if (_options.sink->write(chunk) != chunk.size())
                abortWith(ApiError::Kind::unknown, QStringLiteral("Could not write the file: %1")
                                                       .arg(_options.sink->errorString()));
        }
    });
    connect(_reply, &QNetworkReply::finished, this, [this] { finish(); });
}

bool HttpExchange::streaming() const {
    // Only a successful answer goes to the sink; an error answer is kept in
    // memory for the caller and never ends up in the file.
    if (!_options.sink || !_reply)
        return false;
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

void HttpExchange::onConnected() {
    _connected = true;
    _connectTimer.reset();
}

void HttpExchange::onRequestSent() {
    onConnected();
    _sent = true;
    _sendTimer.reset();
}

void HttpExchange::onActivity() {
    if (!_receiveTimer)
        return;
    _receiveTimer = _clock.singleShot(_options.timeouts.receive, [this] {
        if (_hasBody && !_sent)
            abortWith(ApiError::Kind::sendTimeout, QStringLiteral("Sending timed out"));
        else
            abortWith(ApiError::Kind::receiveTimeout, QStringLiteral("Receiving timed out"));
    });
}

void HttpExchange::abortWith(ApiError::Kind kind, const QString& message) {
    if (_abortReason || !_reply)
        return;
    _abortReason = ApiError(kind, message);
    _reply->abort();
}

namespace {

// True when the network layer's error only reflects the HTTP status of an
// answer that arrived in full.
bool isStatusError(QNetworkReply::NetworkError code) {
    const int c = int(code);
    return code == QNetworkReply::NoError || (c >= 201 && c <= 299) || (c >= 401 && c <= 499) ||
           code == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace

ApiError HttpExchange::transportError() const {
    const auto code = _reply->error();
    ApiError::Kind kind = ApiError::Kind::unknown;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        kind = ApiError::Kind::connectionError;
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        kind = ApiError::Kind::connectionTimeout;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        kind = ApiError::Kind::badCertificate;
        break;
    case QNetworkReply::OperationCanceledError:
        kind = ApiError::Kind::cancel;
        break;
    case QNetworkReply::ContentReSendError: {
        // The network layer wanted to send the request again on a new
        // connection after the service closed the old one; that choice is ours.
        ApiError error(kind, QStringLiteral("Connection closed before the answer arrived"));
        error.setUnderlying(QNetworkReply::RemoteHostClosedError, error.message());
        return error;
    }
    default:
        break;
    }
    ApiError error(kind, _reply->errorString());
    error.setUnderlying(code, _reply->errorString());
    return error;
}

bool HttpExchange::followRedirect(int status, Result& result) {
    static const QList<int> redirects{301, 302, 303, 307, 308};
    const QByteArray location = _reply->rawHeader(QByteArrayLiteral("Location"));
    if (!redirects.contains(status) || location.isEmpty())
        return false;
    // 307 and 308 must repeat the body, which is gone; the caller gets the 3xx.
    const bool keepsMethod = status == 307 || status == 308;
    if ((keepsMethod && _hasBody) || _redirects >= kMaxRedirects)
        return false;
    const QUrl from = _request.url();
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https")) {
        result.error =
            ApiError(ApiError::Kind::unknown,
                     QStringLiteral("Refused a redirect from HTTPS to an insecure address"));
        return true;
    }
    ++_redirects;
    QNetworkRequest next(_request);
    next.setUrl(to);
    // The bearer token is for the service only, never for another host.
    if (to.scheme() != from.scheme() || to.host() != from.host() || to.port() != from.port())
        next.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
    QByteArray method = _method;
    if (!keepsMethod && method != "GET" && method != "HEAD")
        method = QByteArrayLiteral("GET");
    _reply->disconnect(this);
    _reply->deleteLater();
    _connected = false;
    _sent = false;
    _lastSent = 0;
    send(next, method, nullptr);
    return true;
}

void HttpExchange::finish() {
    _connectTimer.reset();
    _receiveTimer.reset();
    _sendTimer.reset();
    Result result;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!_abortReason && followRedirect(status.toInt(), result)) {
        if (!result.error)
            return; // the exchange goes on with the new address
    } else if (_abortReason) {
        result.error = *_abortReason;
    } else if (status.isValid() && status.toInt() > 0 &&
               (isStatusError(_reply->error()) || status.toInt() / 100 == 3)) {
        result.status = status.toInt();
        result.headers = _reply->rawHeaderPairs();
        if (!streaming())
            result.body = _reply->readAll();
        else if (_reply->bytesAvailable() > 0) {
            const QByteArray rest = _reply->readAll();
            if (_options.sink->write(rest) != rest.size())
                result.error =
                    ApiError(ApiError::Kind::unknown, QStringLiteral("Could not write the file: %1")
                                                          .arg(_options.sink->errorString()));
        }
    } else {
        result.error = transportError();
    }
    Done done = std::move(_done);
    _done = nullptr;
    _reply->deleteLater();
    deleteLater();
    if (done)
        done(std::move(result));
}

} // namespace selvarin
