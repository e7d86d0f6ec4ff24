/*
 * Builds ApiError values and names their kinds. The what() text is the message converted to UTF-8
 * once at construction, so the pointer it returns stays valid as long as the error lives. The
 * network error and the response are attached later by separate setters.
 */
#include "services/api_error.h"

namespace selvarin {

// _what can be built from _message because _message is declared first and is therefore initialised
// first.
ApiError::ApiError(Kind kind, QString message)
    : _kind(kind), _message(std::move(message)), _what(_message.toUtf8()) {}

void ApiError::setUnderlying(QNetworkReply::NetworkError code, const QString& text) {
    _underlying = code;
    _underlyingText = text;
}

void ApiError::setResponse(int status, const QJsonValue& body) {
    _status = status;
    _body = body;
}

QString ApiError::kindName(Kind kind) {
    switch (kind) {
    case Kind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case Kind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case Kind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case Kind::badCertificate:
        return QStringLiteral("badCertificate");
    case Kind::badResponse:
        return QStringLiteral("badResponse");
    case Kind::cancel:
        return QStringLiteral("cancel");
    case Kind::connectionError:
        return QStringLiteral("connectionError");
    case Kind::unknown:
        // unknown falls through to the shared return below, which also covers any value outside
        // the listed kinds.
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace selvarin
