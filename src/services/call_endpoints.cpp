/*
 * Implements CallApi by posting to and reading from the chat service's call endpoints through
 * ApiService. Each answer is mapped in a QFuture continuation. A JsonTypeError thrown while
 * reading therefore fails the returned future in place of a value, just as an ApiError from the
 * request does.
 */
#include "services/call_endpoints.h"

#include "config/api_config.h"
#include "core/json.h"
#include "services/api_service.h"

namespace selvarin {

namespace {

// The initiate and join answers are objects; anything else cannot carry the
// room's address and token, and is refused rather than read as empty.
QJsonObject objectAnswer(const ApiResponse& response) {
    // "(answer)" names the whole body in the error, since it has no key of its own.
    if (!response.data.isObject())
        throw JsonTypeError(QStringLiteral("(answer)"), QStringLiteral("an object"));
    return response.object();
}

} // namespace

QFuture<CallInitiateResponse> CallEndpoints::initiateCall(qint64 calleeId) {
    return _api
        .post(ApiConfig::endpoint(QStringLiteral("/chat/calls/initiate/")),
              QJsonObject{{QStringLiteral("callee_id"), calleeId}})
        .then([](const ApiResponse& response) {
            return CallInitiateResponse::fromJson(objectAnswer(response));
        });
}

QFuture<CallJoinResponse> CallEndpoints::joinCall(const QString& roomName) {
    return _api
        .post(ApiConfig::endpoint(QStringLiteral("/chat/calls/join/")),
              QJsonObject{{QStringLiteral("room_name"), roomName}})
        .then([](const ApiResponse& response) {
            return CallJoinResponse::fromJson(objectAnswer(response));
        });
}

// The call's id goes into the path and the rejected flag into the body; the answer is dropped.
QFuture<void> CallEndpoints::endCall(qint64 callId, bool rejected) {
    return _api
        .post(ApiConfig::callEnd(callId), QJsonObject{{QStringLiteral("rejected"), rejected}})
        .then([](const ApiResponse&) {});
}

QFuture<QList<CallLog>> CallEndpoints::getCallLogs() {
    // Always asks for the first 50 entries; no later page is requested here.
    const QVariantMap query{{QStringLiteral("limit"), 50}, {QStringLiteral("offset"), 0}};
    return _api.get(ApiConfig::endpoint(QStringLiteral("/chat/calls/logs/")), query)
        .then([](const ApiResponse& response) {
            // The service answers either {"logs": [...]} or the bare list.
            const QJsonArray items = response.data.isArray()
                                         ? response.data.toArray()
                                         : json::array(response.object(), QStringLiteral("logs"));
            QList<CallLog> out;
            out.reserve(items.size());
            // One entry that is not an object fails the whole list rather than being skipped.
            for (const QJsonValue& item : items) {
                if (!item.isObject())
                    throw JsonTypeError(QStringLiteral("logs"),
                                        QStringLiteral("a list of objects"));
                out.append(CallLog::fromJson(item.toObject()));
            }
            return out;
        });
}

} // namespace selvarin
