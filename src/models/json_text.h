#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>

namespace selvarin {

// A JSON value "converted to text", for the few fields the service is known to
// send in more than one shape: a text as it is, a boolean as "true"/"false", a
// whole number without a fraction, another number in its shortest form, a
// list or object as compact JSON. Null and absent give nullopt. Never throws.
std::optional<QString> jsonValueText(const QJsonValue& value);

// An integer given as a JSON integer, or as anything whose text form is a
// decimal integer; nullopt otherwise. Used where the service has sent user
// ids both as numbers and as strings.
std::optional<qint64> jsonIntOrText(const QJsonValue& value);

} // namespace selvarin
