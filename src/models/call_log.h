#pragma once

#include "models/user_mini.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <optional>

namespace selvarin {

// One entry of the call history. The service also sends the room name and the
// start, answer and end times; they are type-checked but the history list
// shows none of them, so they are not kept.
struct CallLog {
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(QString direction MEMBER direction CONSTANT)
    Q_PROPERTY(selvarin::UserMini otherUser MEMBER otherUser CONSTANT)
    Q_PROPERTY(bool isMissed READ isMissed CONSTANT)
    Q_PROPERTY(bool isRejected READ isRejected CONSTANT)
    Q_PROPERTY(bool isOutgoing READ isOutgoing CONSTANT)
    Q_PROPERTY(QString durationFormatted READ durationFormatted CONSTANT)

public:
    qint64 id = 0;
    QString status;
    QString direction;
    UserMini otherUser;
    // Seconds; none while the call was never answered.
    std::optional<qint64> duration;

    bool isMissed() const { return status == QLatin1String("missed"); }
    bool isRejected() const { return status == QLatin1String("rejected"); }
    bool isOutgoing() const { return direction == QLatin1String("outgoing"); }
    // "MM:SS" (more minute digits from 100 minutes on); "--:--" without a duration.
    QString durationFormatted() const;

    // Strict: a present value of the wrong type throws JsonTypeError.
    static CallLog fromJson(const QJsonObject& json);

    bool operator==(const CallLog&) const = default;
};

// The answer to starting a call: the media room's address and this user's
// access token for it, the call's id and the person being called.
struct CallInitiateResponse {
    QString token;
    QString roomName;
    QString livekitUrl;
    qint64 callId = 0;
    UserMini callee;

    static CallInitiateResponse fromJson(const QJsonObject& json);
};

// The answer to joining a call: what the callee needs to enter the media room.
struct CallJoinResponse {
    QString token;
    QString livekitUrl;

    // The room name, call id and other user in the answer are checked for
    // their types but not kept: the callee already has them from the ring.
    static CallJoinResponse fromJson(const QJsonObject& json);
};

} // namespace selvarin

Q_DECLARE_METATYPE(selvarin::CallLog)
