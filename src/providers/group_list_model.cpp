/*
 * Builds the QML group list's rows from a source list plus an optional unread lookup, and maps
 * each row to named roles. sync() rebuilds every row from the source and lets the keyed base class
 * apply the differences, and countChanged fires only when the number of rows moves. data() reads
 * the optional group fields through textOf, so a missing field gives an empty string rather than
 * an invalid value.
 */
#include "providers/group_list_model.h"

#include <utility>

namespace selvarin {

namespace {

// An absent value and an empty text both come out as an empty QString.
QString textOf(const std::optional<QString>& value) {
    return value.value_or(QString());
}

} // namespace

GroupListModel::GroupListModel(Source source, UnreadCount unreadOf, QObject* parent)
    : KeyedListModel<GroupRow>(parent), _source(std::move(source)), _unreadOf(std::move(unreadOf)) {
    sync();
}

void GroupListModel::sync() {
    const QList<Group>& groups = _source();
    QList<GroupRow> next;
    next.reserve(groups.size());
    // Without an unread lookup every row shows 0.
    for (const Group& group : groups)
        next.append({group, _unreadOf ? _unreadOf(group.id) : 0});
    // The count is compared because applyRows can change rows without changing their number: three
    // rows with one renamed stay at three and emit nothing.
    const int before = rowCount();
    applyRows(next);
    if (rowCount() != before)
        emit countChanged();
}

int GroupListModel::indexOfGroup(qint64 groupId) const {
    return indexOfKey(groupId);
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
    const GroupRow* row = rowAt(index);
    if (!row)
        return {};
    const Group& g = row->group;
    // A group without a last message reads from a default LastMessage, so every last-message role
    // still returns a value.
    const LastMessage last = g.lastMessage.value_or(LastMessage{});
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return g.name;
    case IdRole:
        return g.id;
    case DescriptionRole:
        return textOf(g.description);
    case AvatarUrlRole:
        return textOf(g.iconUrl);
    case MemberCountRole:
        return g.memberCount;
    case IsAdminRole:
        return g.isAdmin;
    case OnlyAdminCanSendRole:
        return g.onlyAdminCanSend;
    case LastMessageContentRole:
        return textOf(last.content);
    case LastMessagePreviewRole:
        return last.preview();
    case LastMessageMediaTypeRole:
        return textOf(last.mediaType);
    case LastMessageSenderNameRole:
        return textOf(last.senderName);
    case LastAtRole:
        return textOf(g.lastAt);
    case UnreadRole:
        return row->unread;
    default:
        return {};
    }
}

QHash<int, QByteArray> GroupListModel::roleNames() const {
    return {
        {IdRole, "id"},
        {NameRole, "name"},
        {DescriptionRole, "description"},
        {AvatarUrlRole, "avatarUrl"},
        {MemberCountRole, "memberCount"},
        {IsAdminRole, "isAdmin"},
        {OnlyAdminCanSendRole, "onlyAdminCanSend"},
        {LastMessageContentRole, "lastMessageContent"},
        {LastMessagePreviewRole, "lastMessagePreview"},
        {LastMessageMediaTypeRole, "lastMessageMediaType"},
        {LastMessageSenderNameRole, "lastMessageSenderName"},
        {LastAtRole, "lastAt"},
        {UnreadRole, "unread"},
    };
}

} // namespace selvarin
