/*
 * Builds chat message values from the REST and socket wire forms, or locally while a message is
 * being sent. ChatMessage is a handle onto shared ChatMessageData. fromRest, fromWs and optimistic
 * each allocate one record and fill it; copyWith copies the handle and detaches before changing
 * any field; the accessors read straight from the shared record. Both wire readers go through
 * readCommon, so their strict type checks and their lenient media handling match, and they differ
 * only in the sender, forwarding and date-label fields.
 */
#include "models/message.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/json.h"
#include "models/json_text.h"

#include <QSharedData>

namespace selvarin {

// Plain fields without the reference count, so the defaulted equality compares only message
// content and operator== can reuse it.
struct ChatMessageFields {
    qint64 id = 0;
    std::optional<qint64> senderId;
    std::optional<UserMini> sender;
    std::optional<qint64> receiverId;
    std::optional<qint64> groupId;
    QString content;
    std::optional<QString> mediaUrl;
    std::optional<QString> mediaType;
    std::optional<QString> mediaName;
    // The same default that readCommon uses when status is missing or null.
    QString status = QStringLiteral("sent");
    bool isMine = false;
    bool isEdited = false;
    bool deletedForEveryone = false;
    std::optional<ReplyTo> replyTo;
    std::optional<ForwardedFrom> forwardedFrom;
    QString createdAt;
    std::optional<QString> dateLabel;
    std::optional<QString> senderName;
    std::optional<QString> avatarUrl;
    ReactionSet reactions;
    // Set only by optimistic; messages built from the service leave it none.
    std::optional<QString> tempId;
    bool isSending = false;
    double uploadProgress = 0;
    // Local time at which the placeholder was made; set by optimistic and copyWith, never by the
    // wire readers.
    std::optional<QDateTime> clientCreatedAt;

    bool operator==(const ChatMessageFields&) const = default;
};

// The sharing count lives in the QSharedData base, apart from ChatMessageFields, so copying or
// comparing the fields never touches it.
class ChatMessageData : public QSharedData, public ChatMessageFields {};

namespace {

const QString kId = QStringLiteral("id");

// The attachment address: any value as text, trimmed; blank means none; a
// relative path is served by the chat service.
std::optional<QString> mediaAddress(const QJsonObject& json, const QString& key) {
    // jsonValueText accepts any type, so a numeric media_url becomes its digits instead of
    // throwing. Whitespace-only text counts as none.
    auto text = jsonValueText(json.value(key));
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return ApiConfig::mediaUrl(trimmed);
}

// "image", "video" or "file" — an empty or non-text value means no media, so
// that a stray "" never makes a bubble look for an attachment.
std::optional<QString> mediaKind(const QJsonObject& json) {
    // Unlike the strict readers this never throws: a number or an object here simply means no
    // media.
    const QJsonValue v = json.value(QStringLiteral("media_type"));
    if (v.isString() && !v.toString().isEmpty())
        return v.toString();
    return std::nullopt;
}

// Only a JSON true counts. The string "true", 1, null or a missing key all give false.
bool isJsonTrue(const QJsonObject& json, const QString& key) {
    const QJsonValue v = json.value(key);
    return v.isBool() && v.toBool();
}

// The fields both wire forms share.
void readCommon(ChatMessageData& m, const QJsonObject& json) {
    // Any strict reader here throws JsonTypeError out of fromRest or fromWs before the message is
    // returned.
    m.id = json::integer(json, kId);
    m.content = json::text(json, QStringLiteral("content"));
    m.mediaUrl = mediaAddress(json, QStringLiteral("media_url"));
    m.mediaType = mediaKind(json);
    m.mediaName = json::optText(json, QStringLiteral("media_name"));
    m.status = json::text(json, QStringLiteral("status"), QStringLiteral("sent"));
    m.isMine = json::boolean(json, QStringLiteral("is_mine"));
    m.isEdited = json::boolean(json, QStringLiteral("is_edited"));
    m.deletedForEveryone = json::boolean(json, QStringLiteral("deleted_for_everyone"));
    if (const auto reply = json::optObject(json, QStringLiteral("reply_to")))
        m.replyTo = ReplyTo::fromJson(*reply);
    m.createdAt = json::text(json, QStringLiteral("created_at"));
    // json.value gives Undefined for a missing key, and ReactionSet::fromJson decides how that is
    // read.
    m.reactions = ChatMessage::_parseReactions(json.value(QStringLiteral("reactions")));
}

// A code point inside any of these ranges marks the text as containing emoji for isEmojiOnly. Code
// points outside them neither count nor disqualify the text.
bool inEmojiRanges(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// Only ASCII letters and digits disqualify; other letters, punctuation and spaces do not.
bool isAsciiAlnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

} // namespace

// ---- small records ----

ReplyTo ReplyTo::fromJson(const QJsonObject& json) {
    ReplyTo r;
    // The reply's id is a strict integer and defaults to 0 when missing.
    r.id = json::integer(json, kId);
    r.content = json::optText(json, QStringLiteral("content"));
    r.senderName = json::optText(json, QStringLiteral("sender_name"));
    r.mediaType = json::optText(json, QStringLiteral("media_type"));
    r.mediaName = json::optText(json, QStringLiteral("media_name"));
    return r;
}

ForwardedFrom ForwardedFrom::fromJson(const QJsonObject& json) {
    // The id is type-checked and dropped; only the original sender's name is kept.
    json::expect(json, kId, json::Kind::Integer);
    return {json::optText(json, QStringLiteral("sender_name"))};
}

// ---- ChatMessage ----

ChatMessage::ChatMessage() : d(new ChatMessageData) {}
// Takes ownership of data. The factories wrap their new record here before reading any field.
ChatMessage::ChatMessage(ChatMessageData* data) : d(data) {}
// Copies and moves share or hand over the same record; nothing is deep-copied until copyWith
// detaches.
ChatMessage::ChatMessage(const ChatMessage&) = default;
ChatMessage::ChatMessage(ChatMessage&&) noexcept = default;
ChatMessage& ChatMessage::operator=(const ChatMessage&) = default;
ChatMessage& ChatMessage::operator=(ChatMessage&&) noexcept = default;
ChatMessage::~ChatMessage() = default;

// Sender details come from the nested sender object, whose id, full name and avatar fill senderId,
// senderName and avatarUrl. Without that object all four stay none, because no flat sender_id is
// read here. An explicit forwarded_from object takes precedence over a bare forwarded flag.
ChatMessage ChatMessage::fromRest(const QJsonObject& json) {
    auto* m = new ChatMessageData;
    ChatMessage message(m); // owns m from here, also when a reader throws
    readCommon(*m, json);
    if (const auto sender = json::optObject(json, QStringLiteral("sender"))) {
        m->sender = UserMini::fromJson(*sender);
        m->senderId = m->sender->id;
        m->senderName = m->sender->fullName();
        m->avatarUrl = m->sender->avatarUrl;
    }
    m->receiverId = json::optInteger(json, QStringLiteral("receiver_id"));
    m->groupId = json::optInteger(json, QStringLiteral("group_id"));
    if (const auto from = json::optObject(json, QStringLiteral("forwarded_from")))
        m->forwardedFrom = ForwardedFrom::fromJson(*from);
    else if (isJsonTrue(json, QStringLiteral("forwarded")))
        m->forwardedFrom = ForwardedFrom{};
    return message;
}

// The socket form is flat: sender_id, sender_name and sender_avatar are read directly, sender
// stays none, and the avatar path is resolved through ApiConfig::mediaUrl.
ChatMessage ChatMessage::fromWs(const QJsonObject& json) {
    auto* m = new ChatMessageData;
    ChatMessage message(m);
    readCommon(*m, json);
    m->senderId = json::optInteger(json, QStringLiteral("sender_id"));
    m->receiverId = json::optInteger(json, QStringLiteral("receiver_id"));
    m->groupId = json::optInteger(json, QStringLiteral("group_id"));
    // The socket form has no forwarded_from; an object sent there is ignored.
    if (isJsonTrue(json, QStringLiteral("forwarded")))
        m->forwardedFrom = ForwardedFrom{};
    // Only this form carries a date label; REST messages leave it none.
    m->dateLabel = json::optText(json, QStringLiteral("date_label"));
    m->senderName = json::optText(json, QStringLiteral("sender_name"));
    if (const auto avatar = json::optText(json, QStringLiteral("sender_avatar")))
        m->avatarUrl = ApiConfig::mediaUrl(*avatar);
    return message;
}

// Builds the local placeholder shown while a message is being sent: id stays 0, isMine is true and
// tempId carries the caller's marker.
ChatMessage ChatMessage::optimistic(const QString& content, const QString& tempId,
                                    const Clock& clock, const OptimisticArgs& args) {
    auto* m = new ChatMessageData;
    ChatMessage message(m);
    // One reading of the clock feeds both createdAt and clientCreatedAt, so both describe the same
    // instant.
    const QDateTime now = clock.now().toLocalTime();
    m->content = content;
    m->tempId = tempId;
    m->isMine = true;
    // The fallback text is local time with milliseconds and no zone offset, in the
    // yyyy-MM-ddTHH:mm:ss.zzz pattern.
    m->createdAt =
        args.createdAt ? *args.createdAt : now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // clientCreatedAt is set to now even when args.createdAt supplies a different createdAt text.
    m->clientCreatedAt = now;
    m->groupId = args.groupId;
    m->receiverId = args.receiverId;
    m->isSending = args.isSending;
    m->mediaName = args.mediaName;
    m->mediaType = args.mediaType;
    m->mediaUrl = args.mediaUrl;
    m->replyTo = args.replyTo;
    m->status = args.status;
    return message;
}

// Only clientCreatedAt, content, deletedForEveryone, isEdited, reactions, status and
// uploadProgress can change; each unset Changes field keeps its old value.
ChatMessage ChatMessage::copyWith(const Changes& c) const {
    ChatMessage copy(*this);
    // Detaching before any write leaves the original message, and every other handle sharing its
    // record, unchanged.
    ChatMessageData* m = copy.d.data(); // detaches
    if (c.clientCreatedAt)
        m->clientCreatedAt = c.clientCreatedAt;
    if (c.content)
        m->content = *c.content;
    if (c.deletedForEveryone)
        m->deletedForEveryone = *c.deletedForEveryone;
    if (c.isEdited)
        m->isEdited = *c.isEdited;
    if (c.reactions)
        m->reactions = *c.reactions;
    if (c.status)
        m->status = *c.status;
    if (c.uploadProgress)
        m->uploadProgress = *c.uploadProgress;
    return copy;
}

// Wraps ReactionSet::fromJson; readCommon calls it for the reactions key.
ReactionSet ChatMessage::_parseReactions(const QJsonValue& value) {
    return ReactionSet::fromJson(value);
}

// The accessors read the shared record. Returned references stay valid while this handle lives and
// is not reassigned.
qint64 ChatMessage::id() const {
    return d->id;
}
std::optional<qint64> ChatMessage::senderId() const {
    return d->senderId;
}
const std::optional<UserMini>& ChatMessage::sender() const {
    return d->sender;
}
std::optional<qint64> ChatMessage::receiverId() const {
    return d->receiverId;
}
std::optional<qint64> ChatMessage::groupId() const {
    return d->groupId;
}
const QString& ChatMessage::content() const {
    return d->content;
}
const std::optional<QString>& ChatMessage::mediaUrl() const {
    return d->mediaUrl;
}
const std::optional<QString>& ChatMessage::mediaType() const {
    return d->mediaType;
}
const std::optional<QString>& ChatMessage::mediaName() const {
    return d->mediaName;
}
const QString& ChatMessage::status() const {
    return d->status;
}
bool ChatMessage::isMine() const {
    return d->isMine;
}
bool ChatMessage::isEdited() const {
    return d->isEdited;
}
bool ChatMessage::deletedForEveryone() const {
    return d->deletedForEveryone;
}
const std::optional<ReplyTo>& ChatMessage::replyTo() const {
    return d->replyTo;
}
const std::optional<ForwardedFrom>& ChatMessage::forwardedFrom() const {
    return d->forwardedFrom;
}
const QString& ChatMessage::createdAt() const {
    return d->createdAt;
}
const std::optional<QString>& ChatMessage::dateLabel() const {
    return d->dateLabel;
}
const std::optional<QString>& ChatMessage::senderName() const {
    return d->senderName;
}
const std::optional<QString>& ChatMessage::avatarUrl() const {
    return d->avatarUrl;
}
const ReactionSet& ChatMessage::reactions() const {
    return d->reactions;
}
const std::optional<QString>& ChatMessage::tempId() const {
    return d->tempId;
}
bool ChatMessage::isSending() const {
    return d->isSending;
}
double ChatMessage::uploadProgress() const {
    return d->uploadProgress;
}
const std::optional<QDateTime>& ChatMessage::clientCreatedAt() const {
    return d->clientCreatedAt;
}

// A missing media type compares unequal, so isImage and isVideo both give false.
bool ChatMessage::isImage() const {
    return d->mediaType == QLatin1String("image");
}
bool ChatMessage::isVideo() const {
    return d->mediaType == QLatin1String("video");
}

bool ChatMessage::hasMedia() const {
    // The address and the kind must both be present and non-empty; a kind without an address does
    // not count as media.
    return d->mediaUrl && !d->mediaUrl->isEmpty() && d->mediaType && !d->mediaType->isEmpty();
}

QString ChatMessage::resolvedMediaUrl() const {
    if (!d->mediaUrl || d->mediaUrl->isEmpty())
        return {};
    // The stored address goes through ApiConfig::mediaUrl again, even though the wire readers have
    // already resolved it.
    return ApiConfig::mediaUrl(*d->mediaUrl);
}

// Walks the trimmed content one code point at a time, joining surrogate pairs. Any ASCII letter or
// digit rejects the text at once; otherwise it qualifies when it has fewer than 13 code points and
// at least one of them lies in the emoji ranges. Two thumbs-up emoji are two code points and
// qualify, "ok" plus an emoji fails at the o, and spaces and unpaired surrogates count toward the
// limit.
bool ChatMessage::isEmojiOnly() const {
    if (hasMedia())
        return false;
    const QString text = d->content.trimmed();
    if (text.isEmpty())
        return false;
    int codePoints = 0;
    bool anyEmoji = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (isAsciiAlnum(c))
            return false;
        anyEmoji = anyEmoji || inEmojiRanges(c);
        ++codePoints;
    }
    // Twelve code points is the most that is accepted.
    return codePoints < 13 && anyEmoji;
}

bool ChatMessage::operator==(const ChatMessage& other) const {
    // Two handles on one record are equal at once; otherwise every field is compared, but never
    // the sharing count.
    return d == other.d || static_cast<const ChatMessageFields&>(*d) ==
                               static_cast<const ChatMessageFields&>(*other.d);
}

} // namespace selvarin
