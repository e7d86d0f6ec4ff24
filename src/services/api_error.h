#pragma once

#include <QException>
#include <QJsonValue>
#include <QNetworkReply>
#include <QString>
#include <optional>

namespace selvarin {

// A failed REST request: a transport failure, a time-out, or an answer whose
// status is outside 200-299. Futures of the REST layer fail with it.
class ApiError : public QException {
public:
    enum class Kind {
        connectionTimeout, // no connection within the connect time-out
        sendTimeout,       // the request body was not sent in time
        receiveTimeout,    // the service went silent for too long
        badCertificate,    // TLS verification failed; never ignored
        badResponse,       // the service answered with a status outside 200-299
        cancel,            // the request was aborted by the program
        connectionError,   // no connection could be made (refused, unknown host, offline)
        unknown,           // anything else, including a connection broken mid-answer
    };

    ApiError(Kind kind, QString message);

    Kind kind() const { return _kind; }
    const QString& message() const { return _message; }

    // The network layer's own error and its text, when there was one.
    QNetworkReply::NetworkError underlyingError() const { return _underlying; }
    const QString& underlyingText() const { return _underlyingText; }
    void setUnderlying(QNetworkReply::NetworkError code, const QString& text);

    // Present when the service answered.
    std::optional<int> status() const { return _status; }
    // The answer's body decoded as JSON; a body that is not JSON is kept as a
    // JSON text, an empty one as null.
    const QJsonValue& body() const { return _body; }
    bool hasResponse() const { return _status.has_value(); }
    void setResponse(int status, const QJsonValue& body);

    static QString kindName(Kind kind);

    const char* what() const noexcept override { return _what.constData(); }
    void raise() const override { throw *this; }
    ApiError* clone() const override { return new ApiError(*this); }

private:
    Kind _kind;
    QString _message;
    QNetworkReply::NetworkError _underlying = QNetworkReply::NoError;
    QString _underlyingText;
    std::optional<int> _status;
    QJsonValue _body;
    QByteArray _what;
};

} // namespace selvarin
