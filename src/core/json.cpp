/*
 * Strict and lenient JSON field readers plus an ordered object writer. Every strict reader goes
 * through present and absent, so a missing key and an explicit null both yield the caller's
 * default or nullopt, while a present value of any other type throws JsonTypeError carrying the
 * key. expect reuses those readers only for their throw. lenientInt and parseObject never throw,
 * and OrderedJsonWriter builds its text entry by entry and only closes it in toString.
 */
#include "core/json.h"

#include <QJsonDocument>
#include <cmath>

namespace selvarin {

// The key is stored apart from the message text and returned by key().
JsonTypeError::JsonTypeError(const QString& key, const QString& expected)
    : std::runtime_error(
          QStringLiteral("JSON key \"%1\" is not %2").arg(key, expected).toStdString()),
      _key(key) {}

namespace json {

namespace {

// Largest magnitude at which a double still represents every integer exactly.
constexpr double kMaxExactInt = 9007199254740992.0;

// A missing key becomes Undefined, so absent() can treat missing and null the same way.
QJsonValue present(const QJsonObject& obj, const QString& key) {
    const auto it = obj.constFind(key);
    if (it == obj.constEnd())
        return QJsonValue(QJsonValue::Undefined);
    return it.value();
}

bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

} // namespace

bool isNullish(const QJsonObject& obj, const QString& key) {
    return absent(present(obj, key));
}

// Accepts only a whole double within plus or minus 2^53: 3.0 passes, 3.5 fails, 1e300 fails, and
// the string "3" fails because only the double type is checked.
bool isInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxExactInt;
}

// An absent or null key gives def, but a present non-string still throws through optText.
QString text(const QJsonObject& obj, const QString& key, const QString& def) {
    return optText(obj, key).value_or(def);
}

std::optional<QString> optText(const QJsonObject& obj, const QString& key) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        throw JsonTypeError(key, QStringLiteral("a text"));
    return v.toString();
}

qint64 integer(const QJsonObject& obj, const QString& key, qint64 def) {
    return optInteger(obj, key).value_or(def);
}

std::optional<qint64> optInteger(const QJsonObject& obj, const QString& key) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return std::nullopt;
    if (!isInteger(v))
        throw JsonTypeError(key, QStringLiteral("an integer"));
    // The cast is exact because isInteger has already bounded the value to 2^53.
    return qint64(v.toDouble());
}

bool boolean(const QJsonObject& obj, const QString& key, bool def) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return def;
    if (!v.isBool())
        throw JsonTypeError(key, QStringLiteral("a boolean"));
    return v.toBool();
}

double number(const QJsonObject& obj, const QString& key, double def) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return def;
    if (!v.isDouble())
        throw JsonTypeError(key, QStringLiteral("a number"));
    return v.toDouble();
}

std::optional<QJsonObject> optObject(const QJsonObject& obj, const QString& key) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return std::nullopt;
    if (!v.isObject())
        throw JsonTypeError(key, QStringLiteral("an object"));
    return v.toObject();
}

// Absent or null gives an empty list, so callers can iterate over the result without checking it
// first.
QJsonArray array(const QJsonObject& obj, const QString& key) {
    const QJsonValue v = present(obj, key);
    if (absent(v))
        return {};
    if (!v.isArray())
        throw JsonTypeError(key, QStringLiteral("a list"));
    return v.toArray();
}

// Each case calls the matching reader and discards the value; only the type check matters, and an
// absent or null key never throws.
void expect(const QJsonObject& obj, const QString& key, Kind kind) {
    switch (kind) {
    case Kind::Text:
        (void)optText(obj, key);
        break;
    case Kind::Integer:
        (void)optInteger(obj, key);
        break;
    case Kind::Boolean:
        (void)boolean(obj, key);
        break;
    case Kind::Number:
        (void)number(obj, key);
        break;
    case Kind::Object:
        (void)optObject(obj, key);
        break;
    case Kind::Array:
        (void)array(obj, key);
        break;
    }
}

// Unlike isInteger, a fraction is accepted and truncated toward zero: 3.7 gives 3 and -3.7 gives
// -3. Magnitudes beyond 2^53 give nullopt rather than an inexact integer.
std::optional<qint64> lenientInt(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > kMaxExactInt)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        // The text is trimmed and must be a base-10 integer: " 42 " gives 42, while "4.2" or "1e3"
        // fail and fall through to nullopt.
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<QJsonObject> parseObject(const QByteArray& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    // A well-formed array or scalar document is rejected as well, since only an object is
    // returned.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace json

// A comma goes before every entry except the first. The closing brace is added only by toString,
// so entries can still be added after the text has been read.
OrderedJsonWriter& OrderedJsonWriter::add(const QString& key, const QJsonValue& value) {
    if (!_first)
        _body += u',';
    _first = false;
    // Encoding through a one-element array gives exact JSON escaping for keys and scalars.
    const QByteArray k = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    const QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Compact encoding of a one-element array gives ["key"] or [5]; mid(1, size - 2) strips the
    // brackets and leaves "key" and 5.
    _body += QString::fromUtf8(k.mid(1, k.size() - 2));
    _body += u':';
    _body += QString::fromUtf8(v.mid(1, v.size() - 2));
    return *this;
}

} // namespace selvarin
