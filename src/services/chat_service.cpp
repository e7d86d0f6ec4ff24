/*
 * Maps the chat service's REST endpoints to typed models. Each method builds the URL and body,
 * sends them through ApiService, and reads the answer in a QFuture continuation. The helpers
 * accept the several answer shapes the service uses, a bare list or a list under one of several
 * keys. They throw JsonTypeError on a wrong type, which fails the returned future. Query strings
 * are built here in a fixed order, and bodies needing a fixed key order go through
 * OrderedJsonWriter. History pages are reversed to newest first, and an unreadable page is logged
 * and failed whole. Call methods are passed to _calls unchanged.
 */
#include "services/chat_service.h"

#include "config/chat_urls.h"
#include "core/json.h"
#include "core/log.h"
#include "utils/file_validation.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <utility>

namespace selvarin {

namespace {

// Messages asked for per history, around and search request.
constexpr int kPageSize = 50;
// Items asked for per shared-media request.
constexpr int kMediaPageSize = 60;

using Query = QList<std::pair<QString, QString>>;

// The query is written into the URL here because ApiService's parameter map
// sorts its keys, and the service's logs and caches see the documented order.
// Values are fully percent-encoded ("+" and "&" in a search text included).
QString withQuery(const QString& url, const Query& query) {
    // Keys and values are joined in list order. For ("q", "a&b c") then ("limit", "50") the query
    // is "q=a%26b%20c&limit=50"; only letters, digits and "-._~" pass unencoded.
    QString text;
    for (const auto& [key, value] : query) {
        if (!text.isEmpty())
            text += u'&';
        text += QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
                QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    QUrl u(url);
    // setQuery replaces any query the URL already had. StrictMode accepts the text as it is,
    // because it is already encoded.
    u.setQuery(text, QUrl::StrictMode);
    return u.toString(QUrl::FullyEncoded);
}

// A list or scalar answer is refused here instead of being read as an empty object.
QJsonObject bodyObject(const ApiResponse& response) {
    if (!response.data.isObject())
        throw JsonTypeError(QStringLiteral("(body)"), QStringLiteral("an object"));
    return response.data.toObject();
}

enum class WhenMissing { empty, fail };

// A list answer: an object holding the list under the first of `keys` that is
// present, or a bare list. A present key that is not a list fails.
QJsonArray listBody(const QJsonValue& body, std::initializer_list<QString> keys,
                    WhenMissing missing) {
    // A bare list is taken whatever keys are given.
    if (body.isArray())
        return body.toArray();
    if (body.isObject()) {
        const QJsonObject obj = body.toObject();
        // Keys are tried in order, and the first that is present and not null wins. For
        // {"results": [...]} with keys users then results, "users" is skipped and "results" is
        // read.
        for (const QString& key : keys) {
            if (!json::isNullish(obj, key))
                return json::array(obj, key);
        }
    } else if (!body.isNull() && !body.isUndefined()) {
        // A text, number or bool body fails outright. A null or empty body falls through to the
        // missing rule below.
        throw JsonTypeError(QStringLiteral("(body)"), QStringLiteral("an object or a list"));
    }
    // The error names only the first key, even when several were tried. keys must hold at least
    // one entry, since its first is read here.
    if (missing == WhenMissing::fail)
        throw JsonTypeError(*keys.begin(), QStringLiteral("a list (required)"));
    // With WhenMissing::empty, an object lacking every key yields an empty list.
    return {};
}

template <typename Record, typename Reader>
QList<Record> readAll(const QJsonArray& list, const QString& what, Reader read) {
    QList<Record> out;
    out.reserve(list.size());
    for (const QJsonValue& item : list) {
        // Any entry that is not an object fails the whole list, and `what` names it in the error.
        if (!item.isObject())
            throw JsonTypeError(what, QStringLiteral("a list of objects"));
        out.append(read(item.toObject()));
    }
    return out;
}

// The service sends a page oldest first; the lists keep newest first.
QList<ChatMessage> newestFirst(const QJsonArray& list) {
    QList<ChatMessage> messages =
        readAll<ChatMessage>(list, QStringLiteral("messages"), &ChatMessage::fromRest);
    // A page holding ids 101, 102, 103 in that order comes back as 103, 102, 101.
    std::reverse(messages.begin(), messages.end());
    return messages;
}

bool isTrue(const QJsonObject& obj, const QString& key) {
    const QJsonValue v = obj.value(key);
    // Only a JSON true counts; a missing key, null, 1 or "true" all give false.
    return v.isBool() && v.toBool();
}

// A page the client cannot read fails as a whole: showing part of a history
// would leave a silent gap in the conversation.
template <typename F> auto parsingPage(F&& parse) {
    try {
        return parse();
    } catch (const JsonTypeError& e) {
        // The same error is logged and rethrown, so the caller's future still fails with the
        // JsonTypeError. Other exceptions pass without a log.
        qCWarning(lcChat).noquote()
            << QStringLiteral("History page rejected: ") + QString::fromUtf8(e.what());
        throw;
    }
}

QJsonArray ids(const QList<qint64>& values) {
    QJsonArray out;
    for (qint64 v : values)
        out.append(v);
    return out;
}

} // namespace

ChatService::ChatService(ApiService& api, QObject* parent) : QObject(parent), _api(api) {}

QFuture<QList<Contact>> ChatService::getContacts() {
    return _api.get(ChatUrls::contacts()).then([](const ApiResponse& r) {
        return readAll<Contact>(listBody(r.data, {QStringLiteral("contacts")}, WhenMissing::fail),
                                QStringLiteral("contacts"), &Contact::fromJson);
    });
}

QFuture<QList<UserMini>> ChatService::getAllUsers() {
    return _api.get(ChatUrls::users()).then([](const ApiResponse& r) {
        const auto list = listBody(r.data, {QStringLiteral("users"), QStringLiteral("results")},
                                   WhenMissing::empty);
        return readAll<UserMini>(list, QStringLiteral("users"), &UserMini::fromJson);
    });
}

QFuture<MessagePage> ChatService::historyPage(const QString& url, std::optional<qint64> beforeId) {
    // limit comes first and before_id second: a page before message 1234 asks for
    // "?limit=50&before_id=1234". Without beforeId only limit is sent.
    Query query{{QStringLiteral("limit"), QString::number(kPageSize)}};
    if (beforeId)
        query.append({QStringLiteral("before_id"), QString::number(*beforeId)});
    return _api.get(withQuery(url, query)).then([](const ApiResponse& r) {
        return readHistoryPage(r.data);
    });
}

MessagePage ChatService::readHistoryPage(const QJsonValue& data) {
    return parsingPage([&] {
        if (!data.isObject())
            throw JsonTypeError(QStringLiteral("(body)"), QStringLiteral("an object"));
        const QJsonObject body = data.toObject();
        MessagePage page;
        // messages must hold a list of objects, and has_more counts only when it is true.
        page.messages = newestFirst(json::array(body, QStringLiteral("messages")));
        page.hasMore = isTrue(body, QStringLiteral("has_more"));
        return page;
    });
}

QFuture<MessagePage> ChatService::getMessages(qint64 otherUserId, std::optional<qint64> beforeId) {
    return historyPage(ChatUrls::conversationMessages(otherUserId), beforeId);
}

QFuture<MessagePage> ChatService::getGroupMessages(qint64 groupId, std::optional<qint64> beforeId) {
    return historyPage(ChatUrls::groupMessages(groupId), beforeId);
}

QFuture<MessagesAroundPage> ChatService::getMessagesAround(qint64 otherUserId, qint64 messageId) {
    // around_id is written before limit.
    const QString url = withQuery(ChatUrls::conversationMessages(otherUserId),
                                  {{QStringLiteral("around_id"), QString::number(messageId)},
                                   {QStringLiteral("limit"), QString::number(kPageSize)}});
    return _api.get(url).then([](const ApiResponse& r) {
        return parsingPage([&] {
            const QJsonObject body = bodyObject(r);
            MessagesAroundPage page;
            page.messages = newestFirst(json::array(body, QStringLiteral("messages")));
            // Older services only say has_more, meaning older messages exist.
            page.hasMoreBefore = isTrue(body, QStringLiteral("has_more")) ||
                                 isTrue(body, QStringLiteral("has_more_before"));
            // has_more_after has no other spelling; when it is absent it reads as false.
            page.hasMoreAfter = isTrue(body, QStringLiteral("has_more_after"));
            return page;
        });
    });
}

QFuture<void> ChatService::markRead(qint64 otherUserId) {
    // No body is sent, and the answer is dropped.
    return _api.post(ChatUrls::markRead(otherUserId)).then([](const ApiResponse&) {});
}

QFuture<QList<SharedMediaItem>> ChatService::getSharedMedia(qint64 otherUserId,
                                                            const QString& kind) {
    const QString url = withQuery(ChatUrls::conversationMedia(otherUserId),
                                  {{QStringLiteral("type"), kind},
                                   {QStringLiteral("limit"), QString::number(kMediaPageSize)}});
    return _api.get(url).then([](const ApiResponse& r) {
        // The list may sit under items, results or media, tried in that order. An object with none
        // of them gives an empty list.
        const auto list = listBody(
            r.data, {QStringLiteral("items"), QStringLiteral("results"), QStringLiteral("media")},
            WhenMissing::empty);
        return readAll<SharedMediaItem>(list, QStringLiteral("items"), &SharedMediaItem::fromJson);
    });
}

MultipartForm ChatService::mediaForm(const QString& filePath) {
    MultipartForm form;
    // The file goes under the form field "media", with the name taken from its path.
    form.addFile(QStringLiteral("media"), filePath, fileNameOfPath(filePath));
    return form;
}

QFuture<ChatMessage> ChatService::uploadMedia(const QString& url, const QString& filePath,
                                              ApiService::Progress onProgress) {
    return _api.uploadMultipart(url, mediaForm(filePath), std::move(onProgress))
        .then([](const ApiResponse& r) {
            // The answer either wraps the new message under "message" or is the message object
            // itself.
            const QJsonObject body = bodyObject(r);
            const auto message = json::optObject(body, QStringLiteral("message"));
            return ChatMessage::fromRest(message ? *message : body);
        });
}

QFuture<ChatMessage> ChatService::sendMedia(qint64 otherUserId, const QString& filePath,
                                            ApiService::Progress onProgress) {
    return uploadMedia(ChatUrls::sendMedia(otherUserId), filePath, std::move(onProgress));
}

QFuture<ChatMessage> ChatService::sendGroupMedia(qint64 groupId, const QString& filePath,
                                                 ApiService::Progress onProgress) {
    return uploadMedia(ChatUrls::groupSendMedia(groupId), filePath, std::move(onProgress));
}

QFuture<QList<Group>> ChatService::getGroups() {
    return _api.get(ChatUrls::groups()).then([](const ApiResponse& r) {
        const auto list = listBody(r.data, {QStringLiteral("groups")}, WhenMissing::empty);
        return readAll<Group>(list, QStringLiteral("groups"), &Group::fromJson);
    });
}

QFuture<Group> ChatService::getGroupInfo(qint64 groupId) {
    return _api.get(ChatUrls::groupInfo(groupId)).then([](const ApiResponse& r) {
        return Group::fromJson(bodyObject(r));
    });
}

QFuture<Group> ChatService::createGroup(const QString& name, const QString& description,
                                        const QList<qint64>& memberIds, bool onlyAdminCanSend) {
    // OrderedJsonWriter sends the keys in this order: name, description, only_admin_can_send,
    // member_ids.
    const auto body = OrderedJsonWriter()
                          .add(QStringLiteral("name"), name)
                          .add(QStringLiteral("description"), description)
                          .add(QStringLiteral("only_admin_can_send"), onlyAdminCanSend)
                          .add(QStringLiteral("member_ids"), ids(memberIds));
    return _api.post(ChatUrls::groupCreate(), body).then([](const ApiResponse& r) {
        return Group::fromJson(bodyObject(r));
    });
}

QFuture<void> ChatService::leaveGroup(qint64 groupId) {
    return _api.post(ChatUrls::groupLeave(groupId)).then([](const ApiResponse&) {});
}

QFuture<void> ChatService::removeGroupMember(qint64 groupId, qint64 userId) {
    return _api
        .post(ChatUrls::groupRemoveMember(groupId),
              QJsonObject{{QStringLiteral("user_id"), userId}})
        .then([](const ApiResponse&) {});
}

QFuture<void> ChatService::addGroupMember(qint64 groupId, qint64 userId) {
    return _api
        .post(ChatUrls::groupAddMember(groupId), QJsonObject{{QStringLiteral("user_id"), userId}})
        .then([](const ApiResponse&) {});
}

QFuture<void> ChatService::forwardMessage(qint64 messageId, const QList<qint64>& groupIds,
                                          const QList<qint64>& receiverIds) {
    // Receivers come before groups in the body, the reverse of the parameter order.
    const auto body = OrderedJsonWriter()
                          .add(QStringLiteral("message_id"), messageId)
                          .add(QStringLiteral("receiver_ids"), ids(receiverIds))
                          .add(QStringLiteral("group_ids"), ids(groupIds));
    return _api.post(ChatUrls::forwardMessage(), body).then([](const ApiResponse&) {});
}

QFuture<QList<MessageSearchResult>> ChatService::searchMessages(const QString& query,
                                                                std::optional<qint64> userId) {
    // The search text is percent-encoded by withQuery; user_id, when given, is appended after
    // limit.
    Query params{{QStringLiteral("q"), query},
                 {QStringLiteral("limit"), QString::number(kPageSize)}};
    if (userId)
        params.append({QStringLiteral("user_id"), QString::number(*userId)});
    return _api.get(withQuery(ChatUrls::searchMessages(), params)).then([](const ApiResponse& r) {
        const auto list = listBody(r.data, {QStringLiteral("results"), QStringLiteral("messages")},
                                   WhenMissing::empty);
        return readAll<MessageSearchResult>(list, QStringLiteral("results"),
                                            &MessageSearchResult::fromJson);
    });
}

QFuture<User> ChatService::getUserDetail(qint64 userId) {
    return _api.get(ChatUrls::userDetail(userId)).then([](const ApiResponse& r) {
        const QJsonObject body = bodyObject(r);
        const QJsonValue user = body.value(QStringLiteral("user"));
        // The detail answer may wrap the user under "user", or be the user object itself.
        return User::fromJson(user.isObject() ? user.toObject() : body);
    });
}

QFuture<QList<BugReport>> ChatService::getMyBugReports() {
    return _api.get(ChatUrls::myBugReports()).then([](const ApiResponse& r) {
        const QJsonObject body = bodyObject(r);
        // Unlike the other lists, this answer must be an object holding "reports"; a bare list
        // fails in bodyObject.
        return readAll<BugReport>(json::array(body, QStringLiteral("reports")),
                                  QStringLiteral("reports"), &BugReport::fromJson);
    });
}

QFuture<QJsonObject> ChatService::submitBugReport(const QString& category,
                                                  const QString& description,
                                                  const QString& subject) {
    const auto body = OrderedJsonWriter()
                          .add(QStringLiteral("category"), category)
                          .add(QStringLiteral("subject"), subject)
                          .add(QStringLiteral("description"), description);
    return _api.post(ChatUrls::submitBugReport(), body).then([](const ApiResponse& r) {
        // The answer is passed on unchecked: a body that is not an object yields an empty object.
        return r.data.toObject();
    });
}

QFuture<QJsonObject> ChatService::submitBugReportWithScreenshot(const QString& category,
                                                                const QString& description,
                                                                const QString& screenshotPath,
                                                                const QString& subject) {
    MultipartForm form;
    // Fields go in the order category, subject, description, then the screenshot file. They are
    // sent with the upload limits and no progress callback.
    form.addField(QStringLiteral("category"), category)
        .addField(QStringLiteral("subject"), subject)
        .addField(QStringLiteral("description"), description)
        .addFile(QStringLiteral("screenshot"), screenshotPath, fileNameOfPath(screenshotPath));
    return _api.uploadMultipart(ChatUrls::submitBugReport(), form).then([](const ApiResponse& r) {
        return r.data.toObject();
    });
}

// The call methods forward to _calls and return its futures untouched.
QFuture<CallInitiateResponse> ChatService::initiateCall(qint64 calleeId) {
    return _calls.initiateCall(calleeId);
}

QFuture<CallJoinResponse> ChatService::joinCall(const QString& roomName) {
    return _calls.joinCall(roomName);
}

QFuture<void> ChatService::endCall(qint64 callId, bool rejected) {
    return _calls.endCall(callId, rejected);
}

QFuture<QList<CallLog>> ChatService::getCallLogs() {
    return _calls.getCallLogs();
}

} // namespace selvarin
