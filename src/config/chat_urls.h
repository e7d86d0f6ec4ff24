#pragma once

#include <QString>

namespace selvarin {

// REST addresses of the chat endpoints: ApiConfig::restBase() followed by the
// path. A direct conversation is addressed by the other user's id.
class ChatUrls {
public:
    static QString conversationMessages(qint64 otherUserId);
    static QString markRead(qint64 otherUserId);
    static QString conversationMedia(qint64 otherUserId);
    static QString sendMedia(qint64 otherUserId);
    static QString groupMessages(qint64 groupId);
    static QString groupInfo(qint64 groupId);
    static QString groupSendMedia(qint64 groupId);
    static QString groupLeave(qint64 groupId);
    static QString groupRemoveMember(qint64 groupId);
    static QString groupAddMember(qint64 groupId);
    static QString userDetail(qint64 userId);

    static QString contacts();
    static QString users();
    static QString groups();
    static QString groupCreate();
    static QString forwardMessage();
    static QString searchMessages();
    static QString myBugReports();
    static QString submitBugReport();
};

} // namespace selvarin
