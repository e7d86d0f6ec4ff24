/*
 * Tests how User and UserMini are read from and written to JSON. kFullUser is a complete record
 * with nested role, departments, company and subscription. One test reads it all back, another
 * swaps in one wrong-typed value at a time, and the rest check defaults for absent or null fields,
 * the conversion to UserMini, the UserMini key order and the properties views read through the
 * meta-object.
 */
#include "core/json.h"
#include "models/user.h"

#include <QJsonDocument>
#include <QtTest>

using namespace selvarin;

namespace {

// Invalid text gives a null document whose object() is empty, so a broken literal would show up as
// missing fields rather than as an exception.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

const char* kFullUser = R"({
  "id": 7, "email": "ana@acme.test", "first_name": "Ana", "last_name": "Silva",
  "avatar_url": "/media/a.png", "is_company_admin": true, "is_online": true,
  "last_seen": "2026-01-15T09:00:00Z", "created_at": "2025-03-01T08:00:00Z",
  "phone": null, "timezone": "Europe/Lisbon", "must_change_password": false,
  "last_login_at": null, "is_active": true,
  "role": {"id": 2, "name": "Engineer"},
  "departments": [{"id": 1, "name": "R&D"}, {"id": 4, "name": "Support"}],
  "company": {"id": 3, "name": "Acme", "slug": "acme", "logo_url": null, "brand_color": "#2563EB"},
  "subscription": {"status": "active", "billing_cycle": "monthly", "current_period_end": null,
                   "plan": {"id": 1, "name": "Team", "max_users": null}}
})";

} // namespace

class TestUser : public QObject {
    Q_OBJECT
private slots:
    void readsEveryField() {
        const User u = User::fromJson(parse(kFullUser));
        QCOMPARE(u.id, 7);
        QCOMPARE(u.email, QString("ana@acme.test"));
        // fullName joins the first and last name with one space.
        QCOMPARE(u.fullName(), QString("Ana Silva"));
        QCOMPARE(u.avatarUrl, std::optional<QString>("/media/a.png"));
        QVERIFY(u.isCompanyAdmin && u.isOnline);
        QCOMPARE(u.lastSeen, std::optional<QString>("2026-01-15T09:00:00Z"));
        QCOMPARE(u.createdAt, std::optional<QString>("2025-03-01T08:00:00Z"));
        QCOMPARE(u.roleName(), QString("Engineer"));
        QCOMPARE(u.departmentNames(), QStringList({"R&D", "Support"}));
        QCOMPARE(u.companyName(), QString("Acme"));
        QVERIFY(u.subscription);
        QCOMPARE(u.subscription->status, QString("active"));
        QCOMPARE(u.subscription->planName(), QString("Team"));
    }

    void absentAndNullTakeDefaults() {
        const User u = User::fromJson(parse(R"({"id": 3, "avatar_url": null, "role": null,
                                                 "departments": null, "is_online": null})"));
        QCOMPARE(u.id, 3);
        // With both names absent, fullName is just the joining space.
        QCOMPARE(u.fullName(), QString(" "));
        QCOMPARE(u.email, QString());
        QCOMPARE(u.avatarUrl, std::nullopt);
        QVERIFY(!u.isCompanyAdmin && !u.isOnline);
        QCOMPARE(u.role, std::nullopt);
        QVERIFY(u.departments.isEmpty());
        QCOMPARE(u.company, std::nullopt);
        QCOMPARE(u.subscription, std::nullopt);
        // An empty object parses without error and gives id 0.
        QCOMPARE(User::fromJson({}).id, 0);
    }

    // A wrong type anywhere fails the whole record, also in fields not kept.
    void wrongTypesFailTheParse_data() {
        // Each row names a dotted path into kFullUser, the wrong-typed value to put there, and the
        // key the JsonTypeError must report, which is only the last segment, so "company.id"
        // reports "id".
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("key");
        QTest::newRow("is_online text") << "is_online" << QJsonValue("yes") << "is_online";
        QTest::newRow("id text") << "id" << QJsonValue("7") << "id";
        // A real such as 7.5 is rejected for an integer field rather than truncated.
        QTest::newRow("id real") << "id" << QJsonValue(7.5) << "id";
        QTest::newRow("email number") << "email" << QJsonValue(1) << "email";
        QTest::newRow("phone number") << "phone" << QJsonValue(5) << "phone";
        QTest::newRow("timezone bool") << "timezone" << QJsonValue(true) << "timezone";
        QTest::newRow("must_change_password text")
            << "must_change_password" << QJsonValue("no") << "must_change_password";
        QTest::newRow("last_login_at number")
            << "last_login_at" << QJsonValue(1) << "last_login_at";
        QTest::newRow("is_active text") << "is_active" << QJsonValue("true") << "is_active";
        QTest::newRow("role text") << "role" << QJsonValue("admin") << "role";
        QTest::newRow("role id text") << "role.id" << QJsonValue("2") << "id";
        QTest::newRow("departments object")
            << "departments" << QJsonValue(QJsonObject()) << "departments";
        // Elements of the wrong type are reported under the array's key.
        QTest::newRow("departments of numbers")
            << "departments" << QJsonValue(QJsonArray{1}) << "departments";
        QTest::newRow("company slug number") << "company.slug" << QJsonValue(1) << "slug";
        QTest::newRow("company brand_color number")
            << "company.brand_color" << QJsonValue(1) << "brand_color";
        QTest::newRow("company id text") << "company.id" << QJsonValue("3") << "id";
        QTest::newRow("subscription billing_cycle number")
            << "subscription.billing_cycle" << QJsonValue(1) << "billing_cycle";
        QTest::newRow("plan max_users text")
            << "subscription.plan.max_users" << QJsonValue("many") << "max_users";
        QTest::newRow("plan text") << "subscription.plan" << QJsonValue("Team") << "plan";
    }
    void wrongTypesFailTheParse() {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, key);
        // Put `value` at `path` in the full user object.
        std::function<QJsonObject(QJsonObject, QStringList)> put = [&](QJsonObject o,
                                                                       QStringList keys) {
            const QString head = keys.takeFirst();
            o[head] = keys.isEmpty() ? value : QJsonValue(put(o[head].toObject(), keys));
            return o;
        };
        const QJsonObject broken = put(parse(kFullUser), path.split('.'));
        // fromJson must throw; reaching QFAIL means it accepted the wrong type.
        try {
            User::fromJson(broken);
            QFAIL("the parse did not fail");
        } catch (const JsonTypeError& e) {
            QCOMPARE(e.key(), key);
        }
    }

    void toMiniKeepsTheSharedFields() {
        const User u = User::fromJson(parse(kFullUser));
        // toMini copies the fields the two types share.
        const UserMini m = u.toMini();
        QCOMPARE(m.id, 7);
        QCOMPARE(m.email, u.email);
        QCOMPARE(m.fullName(), QString("Ana Silva"));
        QCOMPARE(m.avatarUrl, u.avatarUrl);
        QCOMPARE(m.isOnline, true);
        QCOMPARE(m.lastSeen, u.lastSeen);
    }

    void userMiniRoundTripsInFixedKeyOrder() {
        UserMini m = UserMini::fromJson(
            parse(R"({"is_online": true, "id": 4, "last_name": "Ng", "first_name": "Bo"})"));
        // Keys are written in a fixed order whatever the input order; an absent email becomes an
        // empty string, while absent avatar_url and last_seen become null.
        QCOMPARE(m.toJson(), QByteArray(R"({"id":4,"email":"","first_name":"Bo","last_name":"Ng",)"
                                        R"("avatar_url":null,"is_online":true,"last_seen":null})"));
        // Reading the written text back gives an equal UserMini.
        QCOMPARE(UserMini::fromJson(QJsonDocument::fromJson(m.toJson()).object()), m);
        // A number where a bool is expected throws, here for is_online.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, UserMini::fromJson(parse(R"({"is_online": 1})")));
    }

    void exposesPropertiesToViews() {
        const User u = User::fromJson(parse(kFullUser));
        const QVariant v = QVariant::fromValue(u);
        // User is a gadget, so its properties are read through the static meta-object on the
        // QVariant's data, as a view would read them.
        const QMetaObject& meta = User::staticMetaObject;
        const auto read = [&](const char* name) {
            return meta.property(meta.indexOfProperty(name)).readOnGadget(v.constData());
        };
        QCOMPARE(read("fullName").toString(), QString("Ana Silva"));
        QCOMPARE(read("roleName").toString(), QString("Engineer"));
        QCOMPARE(read("departmentNames").toStringList(), QStringList({"R&D", "Support"}));
    }
};

QTEST_GUILESS_MAIN(TestUser)
#include "tst_user.moc"
