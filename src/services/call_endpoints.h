#pragma once

#include "models/call_log.h"

#include <QFuture>
#include <QList>

namespace selvarin {

class ApiService;

// The REST side of calls as the call state sees it. The chat REST service is
// meant to offer these; keeping them behind this interface lets the call state
// be driven by any implementation (and by the endpoints class below on its own).
// Each future fails with the REST client's ApiError, or with JsonTypeError when
// the answer has a field of the wrong type.
class CallApi {
public:
    virtual ~CallApi() = default;

    virtual QFuture<CallInitiateResponse> initiateCall(qint64 calleeId) = 0;
    virtual QFuture<CallJoinResponse> joinCall(const QString& roomName) = 0;
    // `rejected` tells the service the callee declined rather than hung up.
    virtual QFuture<void> endCall(qint64 callId, bool rejected = false) = 0;
    // The latest 50 entries, newest first as the service orders them.
    virtual QFuture<QList<CallLog>> getCallLogs() = 0;
};

// The four call endpoints of the chat service, through the REST client.
class CallEndpoints final : public CallApi {
public:
    explicit CallEndpoints(ApiService& api) : _api(api) {}

    QFuture<CallInitiateResponse> initiateCall(qint64 calleeId) override;
    QFuture<CallJoinResponse> joinCall(const QString& roomName) override;
    QFuture<void> endCall(qint64 callId, bool rejected = false) override;
    QFuture<QList<CallLog>> getCallLogs() override;

private:
    ApiService& _api;
};

} // namespace selvarin
