/*
 * Builds direct-message rows and their last-message summary from service JSON, and derives changed
 * copies. Contact::fromJson insists on a user object, every LastMessage key is optional, and
 * copyWith replaces only the fields that its ContactChanges sets.
 */
#include "models/contact.h"

#include "core/json.h"

namespace selvarin {

LastMessage LastMessage::fromJson(const QJsonObject& json) {
    LastMessage m;
    m.id = json::optInteger(json, QStringLiteral("id"));
    m.content = json::optText(json, QStringLiteral("content"));
    m.mediaType = json::optText(json, QStringLiteral("media_type"));
    m.senderId = json::optInteger(json, QStringLiteral("sender_id"));
    m.senderName = json::optText(json, QStringLiteral("sender_name"));
    m.createdAt = json::optText(json, QStringLiteral("created_at"));
    return m;
}

QString LastMessage::preview() const {
    // Empty content counts as no text, so a photo with an empty caption previews as "Sent a
    // photo". An unknown or missing media type gives an empty string.
    if (content && !content->isEmpty())
        return *content;
    if (mediaType == QLatin1String("image"))
        return QStringLiteral("Sent a photo");
    if (mediaType == QLatin1String("video"))
        return QStringLiteral("Sent a video");
    if (mediaType == QLatin1String("file"))
        return QStringLiteral("Sent a file");
    return {};
}

Contact Contact::fromJson(const QJsonObject& json) {
    const auto user = json::optObject(json, QStringLiteral("user"));
    // A missing or null user also throws JsonTypeError, with an expected text that marks it as
    // required.
    if (!user)
        throw JsonTypeError(QStringLiteral("user"), QStringLiteral("an object (required)"));
    Contact c;
    c.user = UserMini::fromJson(*user);
    if (const auto last = json::optObject(json, QStringLiteral("last_message")))
        c.lastMessage = LastMessage::fromJson(*last);
    // A missing or null unread count gives 0.
    c.unread = int(json::integer(json, QStringLiteral("unread")));
    c.lastAt = json::optText(json, QStringLiteral("last_at"));
    return c;
}

Contact Contact::fromUser(const UserMini& user) {
    Contact c;
    c.user = user;
    return c;
}

Contact Contact::copyWith(const ContactChanges& changes) const {
    Contact c = *this;
    // Because nullopt means keep, copyWith can set lastAt and lastMessage but can never clear
    // them.
    if (changes.lastAt)
        c.lastAt = changes.lastAt;
    if (changes.lastMessage)
        c.lastMessage = changes.lastMessage;
    if (changes.unread)
        c.unread = *changes.unread;
    return c;
}

} // namespace selvarin
