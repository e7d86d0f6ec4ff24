#pragma once

#include "models/contact.h"
#include "providers/keyed_list_model.h"

#include <QtQml/qqmlregistration.h>
#include <functional>

namespace selvarin {

// A contact as the list shows it: the pin state lives outside the record, and
// is kept here so that pinning or unpinning updates the row.
struct ContactRow {
    Contact contact;
    bool pinned = false;

    bool operator==(const ContactRow&) const = default;
};

// The direct-message list for QML. It reads the owner's sorted contact list
// through `source` and follows it whenever sync() is called (the owner
// connects its change signal there); the owner keeps the only copy that
// matters, this model only mirrors it row by row.
class ContactListModel final : public KeyedListModel<ContactRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with the contact list it shows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        EmailRole,
        FullNameRole,
        FirstNameRole,
        LastNameRole,
        AvatarUrlRole,
        IsOnlineRole,
        LastSeenRole,
        UnreadRole,
        LastMessageContentRole,
        LastMessagePreviewRole,
        LastMessageMediaTypeRole,
        LastMessageSenderIdRole,
        LastAtRole,
        IsPinnedRole,
    };
    Q_ENUM(Role)

    using Source = std::function<const QList<Contact>&()>;
    using PinnedTest = std::function<bool(qint64 userId)>;

    explicit ContactListModel(Source source, PinnedTest isPinned = {}, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    // The row of that user, or -1.
    Q_INVOKABLE int indexOfUser(qint64 userId) const;

public slots:
    // Brings the rows in line with the source's current list.
    void sync();

signals:
    void countChanged();

protected:
    qint64 keyOf(const ContactRow& row) const override { return row.contact.user.id; }

private:
    Source _source;
    PinnedTest _isPinned;
};

} // namespace selvarin
