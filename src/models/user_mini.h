#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <optional>

namespace selvarin {

// The small profile that travels with messages, contacts and calls.
struct UserMini {
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString email MEMBER email CONSTANT)
    Q_PROPERTY(QString firstName MEMBER firstName CONSTANT)
    Q_PROPERTY(QString lastName MEMBER lastName CONSTANT)
    Q_PROPERTY(QString fullName READ fullName CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrlText CONSTANT)
    Q_PROPERTY(bool isOnline MEMBER isOnline CONSTANT)

public:
    qint64 id = 0;
    QString email;
    QString firstName;
    QString lastName;
    std::optional<QString> avatarUrl;
    bool isOnline = false;
    std::optional<QString> lastSeen;

    QString fullName() const { return firstName + u' ' + lastName; }
    QString avatarUrlText() const { return avatarUrl.value_or(QString()); }

    // Strict: a present value of the wrong type throws JsonTypeError.
    static UserMini fromJson(const QJsonObject& json);
    // The keys id, email, first_name, last_name, avatar_url, is_online,
    // last_seen in that order, as compact JSON text.
    QByteArray toJson() const;
    QJsonObject toJsonObject() const;

    bool operator==(const UserMini&) const = default;
};

} // namespace selvarin

Q_DECLARE_METATYPE(selvarin::UserMini)
