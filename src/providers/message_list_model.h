#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace selvarin {

class MessageList;

// Shows a MessageList to QML. It keeps no copy of the messages: it forwards
// the list's row announcements as the matching model calls and reads each
// row from the list on demand.
class MessageListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TempIdRole,
        ContentRole,
        StatusRole,
        IsMineRole,
        SenderIdRole,
        SenderNameRole,
        AvatarUrlRole,
        CreatedAtRole,
        MediaUrlRole,
        MediaTypeRole,
        MediaNameRole,
        IsEditedRole,
        DeletedForEveryoneRole,
        ReplyToIdRole,
        ReplyContentRole,
        ReplySenderNameRole,
        ForwardedFromRole,
        ReactionsRole,
        IsSendingRole,
        UploadProgressRole,
        IsEmojiOnlyRole,
    };

    explicit MessageListModel(MessageList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QPointer<MessageList> _list;
};

} // namespace selvarin
