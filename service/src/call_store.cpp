/*
 * Keeps each one-to-one call as a row in the calls table and issues signed access tokens for its
 * media room. initiate creates a 'ringing' row under a fresh random room name, answer moves it to
 * 'ongoing', and end gives it a final status. find, findByRoom and logsOf read rows back.
 * roomToken builds an HS256 JWT from the API key and the shared secret passed to the constructor,
 * using TokenService for base64url encoding and the HMAC.
 */
#include "call_store.h"

#include "clock.h"
#include "token_service.h"

#include <QJsonDocument>

CallStore::CallStore(Database& db, const Clock& clock, QString roomUrl, QString apiKey,
                     QByteArray secret)
    : _db(db), _clock(clock), _roomUrl(std::move(roomUrl)), _apiKey(std::move(apiKey)),
      _secret(std::move(secret)) {}

Row CallStore::initiate(qint64 workspaceId, qint64 callerId, qint64 calleeId) {
    // A 12-character random token gives each call its own room name, and findByRoom later looks
    // calls up by that name.
    const QString room = QStringLiteral("call-") + TokenService::randomToken(12);
    const qint64 id = _db.insert(
        QStringLiteral("INSERT INTO calls (workspace_id, caller_id, callee_id, room_name, status, "
                       "started_at) VALUES (?, ?, ?, ?, 'ringing', ?)"),
        {workspaceId, callerId, calleeId, room, _clock.nowIso()});
    // The row is read back so the caller gets every column the database filled in; an empty Row
    // comes back only if the new id cannot be found.
    return find(id).value_or(Row{});
}

std::optional<Row> CallStore::find(qint64 callId) {
    return _db.one(QStringLiteral("SELECT * FROM calls WHERE id = ?"), {callId});
}

std::optional<Row> CallStore::findByRoom(const QString& roomName) {
    return _db.one(QStringLiteral("SELECT * FROM calls WHERE room_name = ?"), {roomName});
}

bool CallStore::answer(qint64 callId) {
    _db.exec(QStringLiteral(
                 "UPDATE calls SET status = 'ongoing', answered_at = COALESCE(answered_at, ?) "
                 "WHERE id = ? AND status IN ('ringing', 'ongoing')"),
             {_clock.nowIso(), callId});
    // The WHERE clause leaves calls that have already ended untouched, so zero changed rows means
    // the call is missing or over. Answering an 'ongoing' call again still changes one row, and
    // COALESCE keeps the first answered_at.
    return _db.changes() == 1;
}

std::optional<QString> CallStore::end(qint64 callId, bool rejected) {
    // The status is read here and the update runs as a separate statement, so the final status
    // depends on the state seen at this point.
    const auto call = find(callId);
    if (!call)
        return std::nullopt;
    const QString status = call->value("status").toString();
    if (status != QLatin1String("ringing") && status != QLatin1String("ongoing"))
        return std::nullopt;
    QString final;
    // Example: a call that was answered is 'ongoing' and ends 'completed' even when rejected is
    // true; a 'ringing' call ends 'rejected' or 'missed' depending on the flag.
    if (status == QLatin1String("ongoing"))
        final = QStringLiteral("completed");
    else
        final = rejected ? QStringLiteral("rejected") : QStringLiteral("missed");
    _db.exec(QStringLiteral("UPDATE calls SET status = ?, ended_at = ? WHERE id = ?"),
             {final, _clock.nowIso(), callId});
    return final;
}

QList<Row> CallStore::logsOf(qint64 userId, int limit, int offset) {
    // Newest first by id, covering calls the user either placed or received; limit and offset page
    // through the results.
    return _db.all(
        QStringLiteral("SELECT * FROM calls WHERE caller_id = ? OR callee_id = ? ORDER BY "
                       "id DESC LIMIT ? OFFSET ?"),
        {userId, userId, limit, offset});
}

QString CallStore::roomToken(const QString& roomName, qint64 userId,
                             const QString& displayName) const {
    // The token is valid from now for six hours (6 * 3600 = 21600 seconds).
    const qint64 now = _clock.nowSecs();
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    // The claims name the room and grant join, publish and subscribe rights; sub holds the user id
    // as text.
    const QJsonObject claims{{"iss", _apiKey},
                             {"sub", QString::number(userId)},
                             {"name", displayName},
                             {"nbf", now},
                             {"exp", now + 6 * 3600},
                             {"video", QJsonObject{{"room", roomName},
                                                   {"roomJoin", true},
                                                   {"canPublish", true},
                                                   {"canSubscribe", true}}}};
    // The signing input is the two compact JSON parts, each base64url-encoded and joined by a dot;
    // the MAC of exactly these bytes becomes the third part.
    const QByteArray input =
        TokenService::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
        TokenService::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' +
                               TokenService::base64Url(TokenService::hmacSha256(_secret, input)));
}
