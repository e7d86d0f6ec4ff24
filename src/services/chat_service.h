#pragma once

#include "models/bug_report.h"
#include "models/contact.h"
#include "models/group.h"
#include "models/message.h"
#include "models/message_search_result.h"
#include "models/shared_media.h"
#include "models/user.h"
#include "services/api_service.h"
#include "services/call_endpoints.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <optional>

namespace selvarin {

// One page of history, newest first (index 0 is the newest message).
struct MessagePage {
    bool hasMore = false;
    QList<ChatMessage> messages;
};

// The page around one message (a jump into older history), newest first.
struct MessagesAroundPage {
    bool hasMoreAfter = false;
    bool hasMoreBefore = false;
    QList<ChatMessage> messages;
};

// The thin REST layer of the messaging domain: one operation per chat
// endpoint, each turning the answer into records. It catches nothing: HTTP
// failures arrive as ApiError, answers of the wrong shape as JsonTypeError,
// and the callers decide what to keep. Continuations run on the thread that
// finished the request (the UI thread) and touch no state of this object.
// It also offers the four call endpoints, as the call state expects them.
class ChatService : public QObject, public CallApi {
    Q_OBJECT
public:
    explicit ChatService(ApiService& api, QObject* parent = nullptr);

    QFuture<QList<Contact>> getContacts();
    QFuture<QList<UserMini>> getAllUsers();
    QFuture<MessagePage> getMessages(qint64 otherUserId, std::optional<qint64> beforeId = {});
    QFuture<MessagesAroundPage> getMessagesAround(qint64 otherUserId, qint64 messageId);
    QFuture<void> markRead(qint64 otherUserId);
    // kind: "image", "file" or "link".
    QFuture<QList<SharedMediaItem>> getSharedMedia(qint64 otherUserId, const QString& kind);
    QFuture<ChatMessage> sendMedia(qint64 otherUserId, const QString& filePath,
                                   ApiService::Progress onProgress = {});
    QFuture<ChatMessage> sendGroupMedia(qint64 groupId, const QString& filePath,
                                        ApiService::Progress onProgress = {});

    QFuture<QList<Group>> getGroups();
    QFuture<Group> getGroupInfo(qint64 groupId);
    QFuture<MessagePage> getGroupMessages(qint64 groupId, std::optional<qint64> beforeId = {});
    QFuture<Group> createGroup(const QString& name, const QString& description,
                               const QList<qint64>& memberIds, bool onlyAdminCanSend);
    QFuture<void> leaveGroup(qint64 groupId);
    QFuture<void> removeGroupMember(qint64 groupId, qint64 userId);
    QFuture<void> addGroupMember(qint64 groupId, qint64 userId);
    QFuture<void> forwardMessage(qint64 messageId, const QList<qint64>& groupIds,
                                 const QList<qint64>& receiverIds);
    // Without a user id the search covers every conversation.
    QFuture<QList<MessageSearchResult>> searchMessages(const QString& query,
                                                       std::optional<qint64> userId = {});
    QFuture<User> getUserDetail(qint64 userId);

    QFuture<QList<BugReport>> getMyBugReports();
    QFuture<QJsonObject> submitBugReport(const QString& category, const QString& description,
                                         const QString& subject);
    QFuture<QJsonObject> submitBugReportWithScreenshot(const QString& category,
                                                       const QString& description,
                                                       const QString& screenshotPath,
                                                       const QString& subject);

    // A history page's answer read as the lists keep it, newest first. Throws
    // JsonTypeError (after logging) when any message cannot be read.
    static MessagePage readHistoryPage(const QJsonValue& body);

    // The form of a media upload: one file part "media" named after the
    // path's last segment, with no content type of our own.
    static MultipartForm mediaForm(const QString& filePath);

    QFuture<CallInitiateResponse> initiateCall(qint64 calleeId) override;
    QFuture<CallJoinResponse> joinCall(const QString& roomName) override;
    QFuture<void> endCall(qint64 callId, bool rejected = false) override;
    QFuture<QList<CallLog>> getCallLogs() override;

private:
    QFuture<MessagePage> historyPage(const QString& url, std::optional<qint64> beforeId);
    QFuture<ChatMessage> uploadMedia(const QString& url, const QString& filePath,
                                     ApiService::Progress onProgress);

    ApiService& _api;
    CallEndpoints _calls{_api};
};

} // namespace selvarin
