#pragma once

#include "core/clock.h"
#include "models/call_log.h"
#include "models/user_mini.h"
#include "platform/media_room.h"
#include "services/websocket_service.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

namespace selvarin {

class CallApi;
class WindowsNotificationService;

// The one-to-one call of this user, shared by every call view. Signalling
// runs two ways at once: the chat service's REST endpoints create, join and
// end a call and hand out the media room's address and token, and the socket
// carries ring, accept, reject and end between the two users. The media room
// is joined as soon as the REST step is done; when it cannot be joined, the
// call goes on without media.
class CallProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(CallState state READ state NOTIFY changed)
    Q_PROPERTY(qint64 callId READ callIdValue NOTIFY changed)
    Q_PROPERTY(QString roomName READ roomNameText NOTIFY changed)
    Q_PROPERTY(QVariant otherUser READ otherUserValue NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isCameraOn READ isCameraOn NOTIFY changed)
    Q_PROPERTY(bool isSpeakerOn READ isSpeakerOn NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool mediaConnected READ mediaConnected NOTIFY changed)
    Q_PROPERTY(QVariantList callLogs READ callLogsValue NOTIFY changed)
    Q_PROPERTY(bool isLoadingLogs READ isLoadingLogs NOTIFY changed)
    Q_PROPERTY(bool hasLocalParticipant READ hasLocalParticipant NOTIFY changed)
    Q_PROPERTY(bool hasRemoteParticipant READ hasRemoteParticipant NOTIFY changed)

public:
    enum class CallState { idle, ringing, outgoing, connecting, connected, ended };
    Q_ENUM(CallState)

    // How long a remote end stays on screen before the call returns to idle.
    static constexpr Millis kEndedShownFor{2000};
    // How long joining the media room may take before the call goes on without it.
    static constexpr Millis kMediaConnectTimeout{15000};

    CallProvider(CallApi& api, WebSocketService& webSocket, WindowsNotificationService& notifier,
                 MediaRoomFactory roomFactory, Clock& clock, QObject* parent = nullptr);
    // Leaves the media room and stops listening to the socket.
    ~CallProvider() override;

    CallState state() const { return _state; }
    std::optional<qint64> callId() const { return _callId; }
    const std::optional<QString>& roomName() const { return _roomName; }
    const std::optional<UserMini>& otherUser() const { return _otherUser; }
    bool isMuted() const { return _isMuted; }
    bool isCameraOn() const { return _isCameraOn; }
    bool isSpeakerOn() const { return _isSpeakerOn; }
    const std::optional<QString>& error() const { return _error; }
    bool mediaConnected() const { return _mediaConnected; }
    const QList<CallLog>& callLogs() const { return _callLogs; }
    bool isLoadingLogs() const { return _isLoadingLogs; }
    const std::shared_ptr<MediaRoom>& room() const { return _room; }
    const LocalParticipantPtr& localParticipant() const { return _localParticipant; }
    const RemoteParticipantPtr& remoteParticipant() const { return _remoteParticipant; }

    // Calls `calleeId`; `user` is shown until the service names the callee.
    // Completes when the call is set up (media joined or given up) or failed.
    QFuture<void> initiateCall(qint64 calleeId, std::optional<UserMini> user = std::nullopt);
    // Answers the ringing call; nothing without its call id and room.
    QFuture<void> acceptCall();
    // Declines the ringing call; nothing without its call id and caller.
    QFuture<void> rejectCall();
    // Hangs up; nothing without a call id and other user.
    QFuture<void> endCall();
    QFuture<void> toggleMute();
    QFuture<void> toggleCamera();
    QFuture<void> toggleScreenShare();
    void toggleSpeaker();
    QFuture<void> loadCallLogs();
    // Back to idle without any network traffic; the media room and the call
    // history are left as they are.
    void resetCall();

signals:
    void changed();

private:
    enum class RoomJoin { joined, failed, abandoned };
    struct PendingJoin;

    void _onIncomingCall(const QJsonObject& frame);
    void _onCallAccepted();
    void _onRemoteEnd();
    void _endAndReset();
    QFuture<RoomJoin> _connectToRoom(const QString& url, const QString& token);
    void _connectFailed(const std::shared_ptr<PendingJoin>& join, const QString& error);
    // By value: it may be the held _pendingJoin, which it clears.
    void _finishJoin(std::shared_ptr<PendingJoin> join, RoomJoin outcome);
    void _afterMicrophone(const std::shared_ptr<PendingJoin>& join, QFuture<void> finished);
    void _listenTo(MediaRoomListener& listener);
    QFuture<void> _safeDisconnectRoom();
    void _safeNotify();
    bool _isCurrent(quint64 session) const { return session == _session; }

    qint64 callIdValue() const { return _callId.value_or(0); }
    QString roomNameText() const { return _roomName.value_or(QString()); }
    QVariant otherUserValue() const;
    QString errorText() const { return _error.value_or(QString()); }
    QVariantList callLogsValue() const;
    bool hasLocalParticipant() const { return bool(_localParticipant); }
    bool hasRemoteParticipant() const { return bool(_remoteParticipant); }

    CallApi& _api;
    WebSocketService& _webSocket;
    WindowsNotificationService& _notifier;
    MediaRoomFactory _roomFactory;
    Clock& _clock;
    QList<WebSocketService::ListenerId> _socketListeners;

    CallState _state = CallState::idle;
    std::optional<qint64> _callId;
    std::optional<QString> _roomName;
    std::optional<UserMini> _otherUser;
    bool _isMuted = false;
    bool _isCameraOn = false;
    bool _isSpeakerOn = true;
    std::optional<QString> _error;
    bool _mediaConnected = true;
    QList<CallLog> _callLogs;
    bool _isLoadingLogs = false;
    std::shared_ptr<MediaRoom> _room;
    std::shared_ptr<MediaRoomListener> _roomListener;
    LocalParticipantPtr _localParticipant;
    RemoteParticipantPtr _remoteParticipant;

    // Bumped whenever another call takes over (a new outgoing or incoming
    // call, a reset), so that steps still on their way for an earlier call
    // leave the current one alone.
    quint64 _session = 0;
    std::shared_ptr<PendingJoin> _pendingJoin;
    Timer _endTimer;
};

using CallState = CallProvider::CallState;

} // namespace selvarin
