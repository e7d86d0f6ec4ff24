#pragma once

#include "core/clock.h"
#include "services/api_error.h"
#include "services/request_body_device.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace selvarin {

// Time limits of one request, all measured on the injected Clock.
struct HttpTimeouts {
    Millis connect{15000}; // from the start of connecting until the connection is up
    Millis receive{60000}; // longest silence from the service once the request is under way
    Millis send{600000};   // longest time to send the request body
};

// One HTTP request on a given network manager, with the time limits above, a
// cap on the answer's size and optional progress reports. It reports exactly
// once: the answer (any status) or the transport failure. The exchange lives
// as a child of the network manager, so nothing is reported after it is gone.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::optional<ApiError> error; // set on a transport failure; then nothing else is
        int status = 0;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray body;
    };
    using Done = std::function<void(Result)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Options {
        HttpTimeouts timeouts;
        // Answers above this size are refused; REST answers are small JSON.
        qint64 maxBodyBytes = 32 * 1024 * 1024;
        Progress onUpload;
        Progress onDownload;
        // When set, the body is streamed into it instead of being kept in memory,
        // and maxBodyBytes does not apply.
        QIODevice* sink = nullptr;
    };

    // `body` (may be null for no body) is adopted by the exchange.
    static void start(QNetworkAccessManager& network, Clock& clock, const QNetworkRequest& request,
                      const QByteArray& method, RequestBodyDevice* body, Options options,
                      Done done);
    // The same with a body held in memory.
    static void start(QNetworkAccessManager& network, Clock& clock, const QNetworkRequest& request,
                      const QByteArray& method, const QByteArray& body, Options options, Done done);

private:
    HttpExchange(QNetworkAccessManager& network, Clock& clock, Options options, Done done);
    void send(const QNetworkRequest& request, const QByteArray& method, RequestBodyDevice* body);
    bool streaming() const;
    bool followRedirect(int status, Result& result);
    void onConnected();
    void onActivity();
    void onRequestSent();
    void abortWith(ApiError::Kind kind, const QString& message);
    void finish();
    ApiError transportError() const;

    QNetworkAccessManager& _network;
    Clock& _clock;
    Options _options;
    Done _done;
    QPointer<QNetworkReply> _reply;
    bool _hasBody = false;
    bool _connected = false;
    bool _sent = false;
    qint64 _lastSent = 0;
    static constexpr int kMaxRedirects = 5;
    int _redirects = 0;
    QNetworkRequest _request;
    QByteArray _method;
    std::optional<ApiError> _abortReason;
    Timer _connectTimer;
    Timer _receiveTimer;
    Timer _sendTimer;
};

} // namespace selvarin
