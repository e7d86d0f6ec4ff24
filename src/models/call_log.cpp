/*
 * Parses call-history entries and the two call-start answers with the strict readers. Nested users
 * go through userOrEmpty. Keys the structs do not keep are still type-checked, so a wrong type in
 * one of them fails the whole parse.
 */
#include "models/call_log.h"

#include "core/json.h"

namespace selvarin {

namespace {

// A missing or null key gives a default UserMini rather than an error; a non-object value throws.
UserMini userOrEmpty(const QJsonObject& json, const QString& key) {
    const auto obj = json::optObject(json, key);
    return obj ? UserMini::fromJson(*obj) : UserMini();
}

} // namespace

QString CallLog::durationFormatted() const {
    // No duration and a zero duration both show "--:--".
    if (!duration || *duration == 0)
        return QStringLiteral("--:--");
    const qint64 seconds = *duration;
    // 125 seconds gives "02:05". 6000 gives "100:00", because the minute field is only padded to
    // two digits, not capped.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

CallLog CallLog::fromJson(const QJsonObject& json) {
    CallLog log;
    log.id = json::integer(json, QStringLiteral("id"));
    json::expect(json, QStringLiteral("room_name"), json::Kind::Text);
    log.status = json::text(json, QStringLiteral("status"));
    log.direction = json::text(json, QStringLiteral("direction"));
    log.otherUser = userOrEmpty(json, QStringLiteral("other_user"));
    log.duration = json::optInteger(json, QStringLiteral("duration"));
    for (const char* key : {"started_at", "answered_at", "ended_at"})
        json::expect(json, QLatin1String(key), json::Kind::Text);
    return log;
}

CallInitiateResponse CallInitiateResponse::fromJson(const QJsonObject& json) {
    CallInitiateResponse r;
    r.token = json::text(json, QStringLiteral("token"));
    r.roomName = json::text(json, QStringLiteral("room_name"));
    r.livekitUrl = json::text(json, QStringLiteral("livekit_url"));
    r.callId = json::integer(json, QStringLiteral("call_id"));
    r.callee = userOrEmpty(json, QStringLiteral("callee"));
    return r;
}

CallJoinResponse CallJoinResponse::fromJson(const QJsonObject& json) {
    CallJoinResponse r;
    r.token = json::text(json, QStringLiteral("token"));
    r.livekitUrl = json::text(json, QStringLiteral("livekit_url"));
    // The room name, call id and other user are checked and then dropped; other_user still runs
    // through UserMini::fromJson.
    json::expect(json, QStringLiteral("room_name"), json::Kind::Text);
    json::expect(json, QStringLiteral("call_id"), json::Kind::Integer);
    (void)userOrEmpty(json, QStringLiteral("other_user"));
    return r;
}

} // namespace selvarin
