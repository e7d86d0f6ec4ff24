#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace selvarin {

// The program's key-value preferences: booleans, integers, texts and lists of
// texts in one JSON file. Reads come from memory; every write replaces the file
// atomically and durably. A value of another kind than asked for reads as absent.
class PreferencesStore {
public:
    // The file in the per-user config folder.
    static QString defaultPath();

    explicit PreferencesStore(QString filePath);

    // Loads the file. A missing file is an empty store. A damaged or unreadable
    // file is renamed aside (".damaged-<time>") and the store starts empty, so
    // the user's file is never silently overwritten.
    void load();

    const QString& filePath() const { return _path; }

    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool contains(const QString& key) const { return _values.contains(key); }

    // Each returns false when the file could not be written; memory still
    // holds the new value for this run.
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);

private:
    bool set(const QString& key, const QJsonValue& value);
    bool save();

    QString _path;
    QJsonObject _values;
};

} // namespace selvarin
