#pragma once

#include "database.h"

#include <QJsonArray>
#include <QJsonObject>
#include <optional>

class Clock;
class PresenceView;

struct NewMessage {
    qint64 workspaceId = 0;
    qint64 senderId = 0;
    qint64 receiverId = 0; // direct messages
    qint64 groupId = 0;    // group messages
    QString content;
    QString mediaUrl;
    QString mediaType;
    QString mediaName;
    QString tempId;
    qint64 replyToId = 0;
    qint64 forwardedFromId = 0;
};

struct MessagePage {
    QList<Row> rows; // oldest first
    bool hasMoreBefore = false;
    bool hasMoreAfter = false;
};

// Direct and group messages: storage, the two JSON forms, pages, receipts, reactions and
// full-text search.
class MessageStore {
public:
    MessageStore(Database& db, const Clock& clock);
    void setPresence(const PresenceView* presence) { _presence = presence; }

    // Stores a message; with a temp id already used by the same sender the stored one is
    // answered instead and *created is false.
    std::optional<Row> create(const NewMessage& m, bool* created = nullptr);
    std::optional<Row> find(qint64 id);
    bool visibleTo(const Row& m, qint64 userId);

    QJsonObject restForm(const Row& m, qint64 viewerId);
    // `justStored` skips looking up reactions, which a message stored a moment ago cannot have.
    QJsonObject wsForm(const Row& m, qint64 viewerId, bool justStored = false);
    QJsonArray reactions(qint64 messageId);
    QJsonObject lastMessageSummary(const Row& m);

    MessagePage directPage(qint64 viewerId, qint64 otherId, int limit, qint64 beforeId,
                           qint64 aroundId);
    MessagePage groupPage(qint64 groupId, int limit, qint64 beforeId, qint64 aroundId);
    // A history page as the REST interface answers it: oldest first, with the "more" flags.
    QJsonObject pageJson(const MessagePage& page, qint64 viewerId);
    bool inDirectConversation(qint64 messageId, qint64 viewerId, qint64 otherId);

    struct ContactRow {
        qint64 partnerId = 0;
        Row lastMessage;
        int unread = 0;
    };
    QList<ContactRow> conversationsOf(qint64 viewerId);
    std::optional<Row> lastGroupMessage(qint64 groupId);

    // Receipts: each answers the ids whose status changed.
    QList<qint64> markRead(qint64 readerId, qint64 senderId);
    bool markDelivered(qint64 messageId);
    QList<Row> undeliveredTo(qint64 receiverId);

    bool edit(qint64 messageId, const QString& content);
    bool deleteForEveryone(qint64 messageId);
    void hideFor(qint64 messageId, qint64 userId);
    void toggleReaction(qint64 messageId, qint64 userId, const QString& emoji);

    QJsonArray sharedMedia(qint64 viewerId, qint64 otherId, qint64 groupId, const QString& kind,
                           int limit);
    QJsonArray search(qint64 viewerId, qint64 workspaceId, const QString& text, int limit,
                      qint64 onlyWithUserId);

private:
    MessagePage page(const QString& where, const QVariantList& binds, int limit, qint64 beforeId,
                     qint64 aroundId);
    QJsonValue replyTo(const Row& m);
    QJsonValue forwardedFrom(const Row& m);
    bool online(qint64 id) const;

    Database& _db;
    const Clock& _clock;
    const PresenceView* _presence = nullptr;
};
