/*
 * Converts database row values into the JSON shapes shared by message, contact and search replies.
 * NULL or invalid variants become JSON null, and numeric columns become integers or flags.
 */
#include "json_forms.h"

namespace JsonForms {

QJsonValue text(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    return v.toString();
}

QJsonValue integerOrNull(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    return v.toLongLong();
}

// Any nonzero integer reads true. NULL or non-numeric text converts to 0 and reads false.
bool flag(const QVariant& v) {
    return v.toLongLong() != 0;
}

QString fullName(const Row& u) {
    return u.value("first_name").toString() + QLatin1Char(' ') + u.value("last_name").toString();
}

// Email and the two names go through toString, so NULL ones become "" rather than null; only
// avatar_url and last_seen can come out null.
QJsonObject userMini(const Row& u, bool online) {
    return QJsonObject{{"id", u.value("id").toLongLong()},
                       {"email", u.value("email").toString()},
                       {"first_name", u.value("first_name").toString()},
                       {"last_name", u.value("last_name").toString()},
                       {"full_name", fullName(u)},
                       {"avatar_url", text(u.value("avatar_url"))},
                       {"is_online", online},
                       {"last_seen", text(u.value("last_seen"))}};
}

} // namespace JsonForms
