/*
 * Builds each chat REST address by appending a fixed path to ApiConfig::endpoint, and so to the
 * current origin. The addresses are computed at every call, so an origin changed with setOrigin
 * applies to every URL made afterwards. Id-based addresses go through withId, which puts the
 * decimal id between a prefix and a suffix.
 */
#include "config/chat_urls.h"

#include "config/api_config.h"

namespace selvarin {

namespace {
QString withId(const char* prefix, qint64 id, const char* suffix) {
    // For example, groupLeave(7) gives restBase() + "/chat/groups/7/leave/"; a negative id is
    // written with its minus sign, unchecked.
    return ApiConfig::endpoint(QLatin1String(prefix) + QString::number(id) + QLatin1String(suffix));
}
} // namespace

QString ChatUrls::conversationMessages(qint64 id) {
    return withId("/chat/conversations/", id, "/messages/");
}
QString ChatUrls::markRead(qint64 id) {
    return withId("/chat/conversations/", id, "/read/");
}
QString ChatUrls::conversationMedia(qint64 id) {
    return withId("/chat/conversations/", id, "/media/");
}
QString ChatUrls::sendMedia(qint64 id) {
    return withId("/chat/conversations/", id, "/send-media/");
}
QString ChatUrls::groupMessages(qint64 id) {
    return withId("/chat/groups/", id, "/messages/");
}
QString ChatUrls::groupInfo(qint64 id) {
    return withId("/chat/groups/", id, "/info/");
}
QString ChatUrls::groupSendMedia(qint64 id) {
    return withId("/chat/groups/", id, "/send-media/");
}
QString ChatUrls::groupLeave(qint64 id) {
    return withId("/chat/groups/", id, "/leave/");
}
QString ChatUrls::groupRemoveMember(qint64 id) {
    return withId("/chat/groups/", id, "/remove-member/");
}
QString ChatUrls::groupAddMember(qint64 id) {
    return withId("/chat/groups/", id, "/add-member/");
}
QString ChatUrls::userDetail(qint64 id) {
    // The only id address outside /chat/: restBase() + "/users/<id>/".
    return withId("/users/", id, "/");
}

// The addresses without an id pass the whole path as one literal, with its leading and trailing
// slash.
QString ChatUrls::contacts() {
    return ApiConfig::endpoint(QStringLiteral("/chat/contacts/"));
}
QString ChatUrls::users() {
    return ApiConfig::endpoint(QStringLiteral("/users/"));
}
QString ChatUrls::groups() {
    return ApiConfig::endpoint(QStringLiteral("/chat/groups/"));
}
QString ChatUrls::groupCreate() {
    return ApiConfig::endpoint(QStringLiteral("/chat/groups/create/"));
}
QString ChatUrls::forwardMessage() {
    return ApiConfig::endpoint(QStringLiteral("/chat/messages/forward/"));
}
QString ChatUrls::searchMessages() {
    return ApiConfig::endpoint(QStringLiteral("/chat/messages/search/"));
}
QString ChatUrls::myBugReports() {
    return ApiConfig::endpoint(QStringLiteral("/reports/my/"));
}
QString ChatUrls::submitBugReport() {
    return ApiConfig::endpoint(QStringLiteral("/reports/submit/"));
}

} // namespace selvarin
