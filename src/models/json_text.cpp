/*
 * Converts JSON values of uncertain shape to text or to an integer without ever throwing.
 * jsonIntOrText falls back on jsonValueText for anything that is not already a JSON integer.
 */
#include "models/json_text.h"

#include "core/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace selvarin {

std::optional<QString> jsonValueText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Whole numbers within 2^53 print without a fraction, so 7.0 gives "7". Other numbers use
        // up to 17 significant digits, so 2.5 gives "2.5".
        if (json::isInteger(value))
            return QString::number(qint64(value.toDouble()));
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

std::optional<qint64> jsonIntOrText(const QJsonValue& value) {
    if (json::isInteger(value))
        return qint64(value.toDouble());
    // Non-integers reach here as text: "42" gives 42, while 2.5 becomes "2.5" and true becomes
    // "true", and both of those fail to parse and give nullopt.
    const auto text = jsonValueText(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace selvarin
