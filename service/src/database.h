#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <optional>

using Row = QVariantMap;

// Thin layer over one SQLite connection. Every statement goes through here with bound
// values; nothing is ever spliced into SQL text.
class Database {
public:
    explicit Database(QString path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(QString* error);

    bool exec(const QString& sql, const QVariantList& binds = {});
    qint64 insert(const QString& sql, const QVariantList& binds = {});
    std::optional<Row> one(const QString& sql, const QVariantList& binds = {});
    QList<Row> all(const QString& sql, const QVariantList& binds = {});
    QVariant scalar(const QString& sql, const QVariantList& binds = {});
    int changes() const { return _lastChanges; }

    bool begin();
    bool commit();
    void rollback();

private:
    // Prepared once per SQL text and reused; every caller copies its rows out before the next
    // statement runs, so one cached query per text is enough.
    QSqlQuery* run(const QString& sql, const QVariantList& binds);

    QString _path;
    QString _connectionName;
    QSqlDatabase _db;
    int _lastChanges = 0;
    int _depth = 0;
    QHash<QString, QSqlQuery*> _statements;
};
