/*
 * Holds every preference as one QJsonObject in memory. load() fills it from a JSON file, and
 * save() writes it back in full after each set or remove. Getters read memory only and return
 * nothing when the stored JSON kind differs. Setters go through set(), which changes memory before
 * saving, so a failed write still leaves the new value readable. A setter called before load()
 * would write a file holding only that key.
 */
#include "services/preferences_store.h"

#include "core/json.h"
#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace selvarin {

QString PreferencesStore::defaultPath() {
    // Falls back to ~/.config when Qt reports no config folder.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/selvarin/preferences.json");
}

PreferencesStore::PreferencesStore(QString filePath) : _path(std::move(filePath)) {}

void PreferencesStore::load() {
    _values = {};
    QFile file(_path);
    if (!file.exists())
        return;
    QByteArray bytes;
    // A file that exists but cannot be opened or fully read is treated like a damaged one.
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        bytes = file.readAll();
        readable = file.error() == QFileDevice::NoError;
        file.close();
    }
    std::optional<QJsonObject> parsed;
    // Parsing is skipped when reading failed. parsed stays empty, so the file is moved aside
    // below.
    if (readable)
        parsed = json::parseObject(bytes);
    if (parsed) {
        _values = *parsed;
        return;
    }
    // The timestamp runs down to milliseconds, so each aside copy gets its own name.
    const QString aside =
        _path + QStringLiteral(".damaged-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // If the rename fails, the damaged file stays where it is, and the next save() replaces it.
    if (QFile::rename(_path, aside))
        qCWarning(lcStorage).noquote() << "Preferences file damaged, moved aside to" << aside;
    else
        qCWarning(lcStorage).noquote()
            << "Preferences file damaged and could not be moved:" << _path;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!json::isInteger(v))
        return std::nullopt;
    // Numbers are stored as JSON doubles, and the conversion runs only once json::isInteger has
    // accepted the value.
    return qint64(v.toDouble());
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    const QJsonValue v = _values.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        // One non-text entry makes the whole list read as absent, not as a shorter list.
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

bool PreferencesStore::setBool(const QString& key, bool value) {
    return set(key, value);
}

bool PreferencesStore::setInt(const QString& key, qint64 value) {
    // QJsonValue holds numbers as doubles, so integers beyond 2^53 lose precision.
    return set(key, double(value));
}

bool PreferencesStore::setString(const QString& key, const QString& value) {
    return set(key, value);
}

bool PreferencesStore::setStringList(const QString& key, const QStringList& value) {
    return set(key, QJsonArray::fromStringList(value));
}

bool PreferencesStore::remove(const QString& key) {
    // Removing an absent key succeeds without touching the file.
    if (!_values.contains(key))
        return true;
    _values.remove(key);
    return save();
}

bool PreferencesStore::set(const QString& key, const QJsonValue& value) {
    _values.insert(key, value);
    return save();
}

bool PreferencesStore::save() {
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcStorage).noquote() << "Preferences write failed:" << file.errorString();
        return false;
    }
    // Owner-only read and write, since the store also holds the session tokens.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The whole object is rewritten on every change, indented.
    file.write(QJsonDocument(_values).toJson(QJsonDocument::Indented));
    // QSaveFile flushes and fsyncs before the rename, so a crash leaves either
    // the old or the new file, never a torn one.
    if (!file.commit()) {
        qCWarning(lcStorage).noquote() << "Preferences write failed:" << file.errorString();
        return false;
    }
    return true;
}

} // namespace selvarin
