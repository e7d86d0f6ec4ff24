#pragma once

#include "database.h"

#include <QJsonObject>
#include <QJsonValue>

// Small helpers shared by every JSON writer of the service.
namespace JsonForms {
// NULL columns become JSON null; everything else its text.
QJsonValue text(const QVariant& v);
QJsonValue integerOrNull(const QVariant& v);
bool flag(const QVariant& v);
// The short user record used inside messages, contacts and search hits. The row holds
// id, email, first_name, last_name, avatar_url and last_seen.
QJsonObject userMini(const Row& u, bool online);
QString fullName(const Row& u);
} // namespace JsonForms
