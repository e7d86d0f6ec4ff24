/*
 * Turns one message-search hit into a MessageSearchResult and derives the labels a results list
 * shows for it. fromJson accepts several key names and nesting shapes for the same datum, trying
 * them in a fixed order through firstOf, so the first alternative that yields a value wins. title
 * and preview read only the filled struct.
 */
#include "models/message_search_result.h"

#include "core/json.h"
#include "models/json_text.h"

namespace selvarin {

namespace {

// The first of the candidates that gives a value.
template <typename T> std::optional<T> firstOf(std::initializer_list<std::optional<T>> candidates) {
    // Every candidate is evaluated before this loop, because they are arguments; only their order
    // in the list sets priority. Example: message_id absent and id giving 42 yields 42; neither
    // gives nullopt.
    for (const auto& c : candidates) {
        if (c)
            return c;
    }
    return std::nullopt;
}

std::optional<qint64> lenient(const QJsonObject& json, const QString& key) {
    return json::lenientInt(json.value(key));
}

std::optional<QString> asText(const QJsonObject& json, const QString& key) {
    return jsonValueText(json.value(key));
}

bool present(const QJsonObject& json, const QString& key) {
    return !json::isNullish(json, key);
}

} // namespace

MessageSearchResult MessageSearchResult::fromJson(const QJsonObject& json) {
    MessageSearchResult r;
    // message_id outranks id; when neither yields a number the id falls back to 0.
    r.messageId =
        firstOf<qint64>({lenient(json, QStringLiteral("message_id")), lenient(json, "id")})
            .value_or(0);
    // Absent content becomes an empty string, which lets preview fall through to the media label.
    r.content = asText(json, QStringLiteral("content")).value_or(QString());
    r.mediaType = json::optText(json, QStringLiteral("media_type"));
    r.senderId = lenient(json, QStringLiteral("sender_id"));
    r.senderName = json::optText(json, QStringLiteral("sender_name"));
    r.createdAt = json::optText(json, QStringLiteral("created_at"));

    // conversation_type outranks type, so type is read only when conversation_type gives nothing.
    const auto kind = firstOf<QString>(
        {asText(json, QStringLiteral("conversation_type")), asText(json, QStringLiteral("type"))});
    // Any one signal is enough: a hit whose kind is "direct" but which still carries a non-nullish
    // group_id is treated as a group.
    r.isGroup = kind == QLatin1String("group") || present(json, QStringLiteral("group")) ||
                present(json, QStringLiteral("group_id")) ||
                present(json, QStringLiteral("group_name"));

    const auto otherUser = json::optObject(json, QStringLiteral("other_user"));
    const auto user = json::optObject(json, QStringLiteral("user"));
    // The nested user object is used only when other_user is not an object; nested fields then
    // outrank the flat other_user_* keys below.
    const QJsonObject other = otherUser ? *otherUser : user.value_or(QJsonObject());
    r.otherUserId = firstOf<qint64>({lenient(other, "id"), lenient(json, "other_user_id")});
    r.otherUserName = firstOf<QString>({asText(other, QStringLiteral("full_name")),
                                        asText(other, QStringLiteral("name")),
                                        asText(json, QStringLiteral("other_user_name"))});
    r.otherUserAvatar = firstOf<QString>({asText(other, QStringLiteral("avatar_url")),
                                          asText(json, QStringLiteral("other_user_avatar"))});

    // An empty object when there is no group, so both nested lookups fail and the flat group_id
    // and group_name keys decide.
    const QJsonObject group =
        json::optObject(json, QStringLiteral("group")).value_or(QJsonObject());
    r.groupId = firstOf<qint64>({lenient(group, "id"), lenient(json, "group_id")});
    r.groupName = firstOf<QString>(
        {asText(group, QStringLiteral("name")), asText(json, QStringLiteral("group_name"))});
    return r;
}

QString MessageSearchResult::title() const {
    // A whitespace-only name counts as missing, but a usable name is returned untrimmed.
    const auto& name = isGroup ? groupName : otherUserName;
    if (name && !name->trimmed().isEmpty())
        return *name;
    return isGroup ? QStringLiteral("Group") : QStringLiteral("Conversation");
}

QString MessageSearchResult::preview() const {
    if (!content.trimmed().isEmpty())
        return content;
    // An absent mediaType compares unequal to every label, so no text and no media gives an empty
    // preview.
    if (mediaType == QLatin1String("image"))
        return QStringLiteral("📷 Photo");
    if (mediaType == QLatin1String("video"))
        return QStringLiteral("🎬 Video");
    if (mediaType == QLatin1String("file"))
        return QStringLiteral("📎 File");
    return {};
}

} // namespace selvarin
