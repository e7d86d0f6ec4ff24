#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

namespace selvarin {

// A present JSON value of the wrong type. Records fail their whole parse with it.
class JsonTypeError : public std::runtime_error {
public:
    JsonTypeError(const QString& key, const QString& expected);
    const QString& key() const { return _key; }

private:
    QString _key;
};

// Strict readers: an absent or null key gives the default; a present value of
// another type throws JsonTypeError naming the key.
namespace json {

bool isNullish(const QJsonObject& obj, const QString& key);

QString text(const QJsonObject& obj, const QString& key, const QString& def = {});
std::optional<QString> optText(const QJsonObject& obj, const QString& key);
qint64 integer(const QJsonObject& obj, const QString& key, qint64 def = 0);
std::optional<qint64> optInteger(const QJsonObject& obj, const QString& key);
bool boolean(const QJsonObject& obj, const QString& key, bool def = false);
double number(const QJsonObject& obj, const QString& key, double def = 0);
std::optional<QJsonObject> optObject(const QJsonObject& obj, const QString& key);
QJsonArray array(const QJsonObject& obj, const QString& key);

enum class Kind { Text, Integer, Boolean, Number, Object, Array };
// Checks the type of a field that is read but not kept.
void expect(const QJsonObject& obj, const QString& key, Kind kind);

// True for a JSON number that holds an integer value.
bool isInteger(const QJsonValue& value);

// Lenient integer: an integer unchanged, a decimal string parsed, a real
// number truncated toward zero, anything else absent. Never throws.
std::optional<qint64> lenientInt(const QJsonValue& value);

// Decodes a JSON object from text; nullopt when the text is not one.
std::optional<QJsonObject> parseObject(const QByteArray& text);

} // namespace json

// Writes a JSON object with its keys in the order they are added (QJsonObject
// sorts them, and the wire frames have a fixed order).
class OrderedJsonWriter {
public:
    OrderedJsonWriter& add(const QString& key, const QJsonValue& value);
    QString toString() const { return _body + u'}'; }
    QByteArray toUtf8() const { return toString().toUtf8(); }

private:
    QString _body = QStringLiteral("{");
    bool _first = true;
};

} // namespace selvarin
