/*
 * Presents a MessageList to views as a flat list model that keeps no rows of its own. The
 * constructor turns each of the list's announcement signals into the matching begin, end or
 * dataChanged call. data then reads the message straight from the list at the requested row.
 * Optional message fields become an invalid QVariant when they are absent, and reactions are
 * flattened into maps a view can read by key. rowCount and data return nothing while _list is
 * null.
 */
#include "providers/message_list_model.h"

#include "providers/message_list.h"

#include <QVariantList>
#include <QVariantMap>

namespace selvarin {

namespace {

// An absent value gives an invalid QVariant, so a view can tell "no value" from an empty one.
template <typename T> QVariant optionalValue(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Each emoji becomes one map, in the order entries() yields them. For example, an emoji set by
// users 3 and 9 gives emoji, count 2 and userIds [3, 9].
QVariant reactionsValue(const ReactionSet& set) {
    QVariantList out;
    out.reserve(set.size());
    for (const auto& [emoji, users] : set.entries()) {
        QVariantList ids;
        for (qint64 id : users)
            ids.append(id);
        out.append(QVariantMap{{QStringLiteral("emoji"), emoji},
                               {QStringLiteral("count"), users.size()},
                               {QStringLiteral("userIds"), ids}});
    }
    return out;
}

} // namespace

MessageListModel::MessageListModel(MessageList& list, QObject* parent)
    : QAbstractListModel(parent), _list(&list) {
    // The list emits aboutToInsert before it changes its items and inserted afterwards. Between
    // the begin and end calls, rowCount therefore still reports the old count, as the begin/end
    // protocol of a list model requires.
    connect(&list, &MessageList::aboutToInsert, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&list, &MessageList::inserted, this, [this] { endInsertRows(); });
    connect(&list, &MessageList::aboutToRemove, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&list, &MessageList::removed, this, [this] { endRemoveRows(); });
    connect(&list, &MessageList::aboutToReset, this, [this] { beginResetModel(); });
    connect(&list, &MessageList::resetDone, this, [this] { endResetModel(); });
    // One changed row gives dataChanged on that single index with no role list, so a view
    // refreshes every role of it.
    connect(&list, &MessageList::rowChanged, this, [this](int row) {
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    });
    // A list that goes away first leaves an empty model rather than dangling rows.
    connect(&list, &QObject::destroyed, this, [this] {
        // An empty reset is enough here, because rowCount and data fall back to nothing once _list
        // is null.
        beginResetModel();
        endResetModel();
    });
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !_list)
        return 0;
    return int(_list->size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!_list ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // checkIndex has already rejected invalid, out-of-range and child indexes, so the row is valid
    // for at().
    const ChatMessage& m = _list->at(index.row());
    switch (role) {
    case IdRole:
        return m.id();
    case TempIdRole:
        return optionalValue(m.tempId());
    // The text is served under both roles, so a view that asks only for the display role still
    // gets it.
    case Qt::DisplayRole:
    case ContentRole:
        return m.content();
    case StatusRole:
        return m.status();
    case IsMineRole:
        return m.isMine();
    case SenderIdRole:
        return optionalValue(m.senderId());
    case SenderNameRole:
        // An explicit sender name wins; failing that, the attached sender's full name is used;
        // with neither, the value is invalid.
        if (m.senderName())
            return *m.senderName();
        return m.sender() ? QVariant(m.sender()->fullName()) : QVariant();
    case AvatarUrlRole:
        return optionalValue(m.avatarUrl());
    case CreatedAtRole:
        return m.createdAt();
    case MediaUrlRole:
        // The media URL is given only when the message has media, so a text message never shows a
        // stale path.
        return m.hasMedia() ? QVariant(m.resolvedMediaUrl()) : QVariant();
    case MediaTypeRole:
        return optionalValue(m.mediaType());
    case MediaNameRole:
        return optionalValue(m.mediaName());
    case IsEditedRole:
        return m.isEdited();
    case DeletedForEveryoneRole:
        return m.deletedForEveryone();
    case ReplyToIdRole:
        // Each reply field is invalid when there is no reply. Content and sender name can still be
        // invalid individually when the reply lacks them.
        return m.replyTo() ? QVariant(m.replyTo()->id) : QVariant();
    case ReplyContentRole:
        return m.replyTo() ? optionalValue(m.replyTo()->content) : QVariant();
    case ReplySenderNameRole:
        return m.replyTo() ? optionalValue(m.replyTo()->senderName) : QVariant();
    case ForwardedFromRole:
        return m.forwardedFrom() ? optionalValue(m.forwardedFrom()->senderName) : QVariant();
    case ReactionsRole:
        return reactionsValue(m.reactions());
    case IsSendingRole:
        return m.isSending();
    case UploadProgressRole:
        return m.uploadProgress();
    case IsEmojiOnlyRole:
        return m.isEmojiOnly();
    default:
        return {};
    }
}

// These are the names views bind to. Because this list replaces the default names, the display
// role has no name here, and views read the text through "content".
QHash<int, QByteArray> MessageListModel::roleNames() const {
    return {{IdRole, "messageId"},
            {TempIdRole, "tempId"},
            {ContentRole, "content"},
            {StatusRole, "status"},
            {IsMineRole, "isMine"},
            {SenderIdRole, "senderId"},
            {SenderNameRole, "senderName"},
            {AvatarUrlRole, "avatarUrl"},
            {CreatedAtRole, "createdAt"},
            {MediaUrlRole, "mediaUrl"},
            {MediaTypeRole, "mediaType"},
            {MediaNameRole, "mediaName"},
            {IsEditedRole, "isEdited"},
            {DeletedForEveryoneRole, "deletedForEveryone"},
            {ReplyToIdRole, "replyToId"},
            {ReplyContentRole, "replyContent"},
            {ReplySenderNameRole, "replySenderName"},
            {ForwardedFromRole, "forwardedFrom"},
            {ReactionsRole, "reactions"},
            {IsSendingRole, "isSending"},
            {UploadProgressRole, "uploadProgress"},
            {IsEmojiOnlyRole, "isEmojiOnly"}};
}

} // namespace selvarin
