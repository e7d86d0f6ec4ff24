/*
 * Mirrors the owner's contact list as QML rows keyed by user id, each carrying the pin state from
 * the optional pin test. sync reads the source, rebuilds the rows and lets KeyedListModel apply
 * the difference. data maps each role to a contact field, and any missing optional text comes out
 * as an empty string.
 */
#include "providers/contact_list_model.h"

#include <utility>

namespace selvarin {

namespace {

// Turns an absent optional into an empty string, so QML gets text instead of an undefined value.
QString textOf(const std::optional<QString>& value) {
    return value.value_or(QString());
}

} // namespace

ContactListModel::ContactListModel(Source source, PinnedTest isPinned, QObject* parent)
    : KeyedListModel<ContactRow>(parent), _source(std::move(source)),
      _isPinned(std::move(isPinned)) {
    // Syncs in the constructor, so the model is filled before QML first reads it.
    sync();
}

void ContactListModel::sync() {
    const QList<Contact>& contacts = _source();
    QList<ContactRow> next;
    next.reserve(contacts.size());
    for (const Contact& contact : contacts)
        next.append({contact, _isPinned && _isPinned(contact.user.id)});
    // countChanged fires only when the number of rows changes, not when a row's content changes.
    const int before = rowCount();
    applyRows(next);
    if (rowCount() != before)
        emit countChanged();
}

int ContactListModel::indexOfUser(qint64 userId) const {
    return indexOfKey(userId);
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    const ContactRow* row = rowAt(index);
    if (!row)
        return {};
    const Contact& c = row->contact;
    // A contact without a last message gets a default LastMessage, so its message roles come out
    // empty.
    const LastMessage last = c.lastMessage.value_or(LastMessage{});
    switch (role) {
    // DisplayRole and fullName return the same text.
    case Qt::DisplayRole:
    case FullNameRole:
        return c.user.fullName();
    case UserIdRole:
        return c.user.id;
    case EmailRole:
        return c.user.email;
    case FirstNameRole:
        return c.user.firstName;
    case LastNameRole:
        return c.user.lastName;
    case AvatarUrlRole:
        return c.user.avatarUrlText();
    case IsOnlineRole:
        return c.user.isOnline;
    case LastSeenRole:
        return textOf(c.user.lastSeen);
    case UnreadRole:
        return c.unread;
    case LastMessageContentRole:
        return textOf(last.content);
    case LastMessagePreviewRole:
        return last.preview();
    case LastMessageMediaTypeRole:
        return textOf(last.mediaType);
    case LastMessageSenderIdRole:
        // An absent sender id gives an invalid QVariant, which QML sees as undefined.
        return last.senderId ? QVariant(*last.senderId) : QVariant();
    case LastAtRole:
        return textOf(c.lastAt);
    case IsPinnedRole:
        return row->pinned;
    default:
        return {};
    }
}

// DisplayRole has no name here, so QML reads the name through fullName.
QHash<int, QByteArray> ContactListModel::roleNames() const {
    return {
        {UserIdRole, "userId"},
        {EmailRole, "email"},
        {FullNameRole, "fullName"},
        {FirstNameRole, "firstName"},
        {LastNameRole, "lastName"},
        {AvatarUrlRole, "avatarUrl"},
        {IsOnlineRole, "isOnline"},
        {LastSeenRole, "lastSeen"},
        {UnreadRole, "unread"},
        {LastMessageContentRole, "lastMessageContent"},
        {LastMessagePreviewRole, "lastMessagePreview"},
        {LastMessageMediaTypeRole, "lastMessageMediaType"},
        {LastMessageSenderIdRole, "lastMessageSenderId"},
        {LastAtRole, "lastAt"},
        {IsPinnedRole, "isPinned"},
    };
}

} // namespace selvarin
