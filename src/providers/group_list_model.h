#pragma once

#include "models/group.h"
#include "providers/keyed_list_model.h"

#include <QtQml/qqmlregistration.h>
#include <functional>

namespace selvarin {

// A group as the list shows it, with the unread count this client keeps for
// it outside the record.
struct GroupRow {
    Group group;
    int unread = 0;

    bool operator==(const GroupRow&) const = default;
};

// The group list for QML: reads the owner's group list through `source` and
// follows it whenever sync() is called, row by row. The same group may be
// listed twice (an "added" event for a group already held); both rows show.
class GroupListModel final : public KeyedListModel<GroupRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with the group list it shows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DescriptionRole,
        AvatarUrlRole,
        MemberCountRole,
        IsAdminRole,
        OnlyAdminCanSendRole,
        LastMessageContentRole,
        LastMessagePreviewRole,
        LastMessageMediaTypeRole,
        LastMessageSenderNameRole,
        LastAtRole,
        UnreadRole,
    };
    Q_ENUM(Role)

    using Source = std::function<const QList<Group>&()>;
    using UnreadCount = std::function<int(qint64 groupId)>;

    explicit GroupListModel(Source source, UnreadCount unreadOf = {}, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    // The first row of that group, or -1.
    Q_INVOKABLE int indexOfGroup(qint64 groupId) const;

public slots:
    // Brings the rows in line with the source's current list.
    void sync();

signals:
    void countChanged();

protected:
    qint64 keyOf(const GroupRow& row) const override { return row.group.id; }

private:
    Source _source;
    UnreadCount _unreadOf;
};

} // namespace selvarin
