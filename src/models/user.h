#pragma once

#include "models/user_mini.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

namespace selvarin {

// The workspace. The service also sends id, slug, logo_url and brand_color;
// only the name is kept, the others are type-checked.
struct CompanyInfo {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString name;
    static CompanyInfo fromJson(const QJsonObject& json);
    bool operator==(const CompanyInfo&) const = default;
};

struct PlanMini {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString name;
    static PlanMini fromJson(const QJsonObject& json);
    bool operator==(const PlanMini&) const = default;
};

struct SubscriptionInfo {
    Q_GADGET
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(QString planName READ planName CONSTANT)
public:
    QString status;
    std::optional<PlanMini> plan;
    QString planName() const { return plan ? plan->name : QString(); }
    static SubscriptionInfo fromJson(const QJsonObject& json);
    bool operator==(const SubscriptionInfo&) const = default;
};

struct RoleMini {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString name;
    static RoleMini fromJson(const QJsonObject& json);
    bool operator==(const RoleMini&) const = default;
};

struct DepartmentMini {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString name;
    static DepartmentMini fromJson(const QJsonObject& json);
    bool operator==(const DepartmentMini&) const = default;
};

// A user as the service sends it: the signed-in user's profile, or another
// member's. Absent or null keys take the defaults; a value of the wrong type
// fails the whole parse (JsonTypeError), also for the fields not kept.
struct User {
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString email MEMBER email CONSTANT)
    Q_PROPERTY(QString firstName MEMBER firstName CONSTANT)
    Q_PROPERTY(QString lastName MEMBER lastName CONSTANT)
    Q_PROPERTY(QString fullName READ fullName CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrlText CONSTANT)
    Q_PROPERTY(bool isCompanyAdmin MEMBER isCompanyAdmin CONSTANT)
    Q_PROPERTY(bool isOnline MEMBER isOnline CONSTANT)
    Q_PROPERTY(QString roleName READ roleName CONSTANT)
    Q_PROPERTY(QStringList departmentNames READ departmentNames CONSTANT)
    Q_PROPERTY(QString companyName READ companyName CONSTANT)
    Q_PROPERTY(QString createdAt READ createdAtText CONSTANT)

public:
    qint64 id = 0;
    QString email;
    QString firstName;
    QString lastName;
    std::optional<QString> avatarUrl;
    bool isCompanyAdmin = false;
    bool isOnline = false;
    std::optional<QString> lastSeen;
    std::optional<RoleMini> role;
    QList<DepartmentMini> departments;
    std::optional<CompanyInfo> company;
    std::optional<SubscriptionInfo> subscription;
    std::optional<QString> createdAt;

    static User fromJson(const QJsonObject& json);

    // First name, one blank, last name: a user without names gives " ".
    QString fullName() const { return firstName + u' ' + lastName; }
    UserMini toMini() const;

    QString avatarUrlText() const { return avatarUrl.value_or(QString()); }
    QString roleName() const { return role ? role->name : QString(); }
    QStringList departmentNames() const;
    QString companyName() const { return company ? company->name : QString(); }
    QString createdAtText() const { return createdAt.value_or(QString()); }

    bool operator==(const User&) const = default;
};

} // namespace selvarin

Q_DECLARE_METATYPE(selvarin::User)
Q_DECLARE_METATYPE(selvarin::SubscriptionInfo)
