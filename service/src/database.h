#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

using Row = QVariantMap;

struct sqlite3;
struct sqlite3_stmt;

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
    // The new row's id, or 0 when the statement failed or inserted nothing.
    qint64 insert(const QString& sql, const QVariantList& binds = {});
    std::optional<Row> one(const QString& sql, const QVariantList& binds = {});
    QList<Row> all(const QString& sql, const QVariantList& binds = {});
    QVariant scalar(const QString& sql, const QVariantList& binds = {});
    int changes() const { return _lastChanges; }

    bool begin();
    bool commit();
    void rollback();

private:
    struct Statement {
        sqlite3_stmt* stmt = nullptr;
        QStringList columns; // filled on the first row read
    };
    // A statement run up to its first result row. Statements are prepared once per SQL text
    // and reused; every caller copies its rows out and ends the statement before the next one
    // runs, so one cached statement per text is enough.
    struct Cursor {
        Statement* st = nullptr;
        bool hasRow = false;
    };
    Cursor run(const QString& sql, const QVariantList& binds);
    bool next(Cursor& c);
    Row row(Statement& st);
    void finish(const Cursor& c);
    bool failed(const Cursor& c) const { return c.st == nullptr; }

    QString _path;
    QString _connectionName;
    // Qt opens the connection (and keeps the busy timeout it was given); statements then run
    // on its SQLite handle directly, which spares the per-statement column bookkeeping of the
    // Qt driver on the chat hot path.
    QSqlDatabase _db;
    sqlite3* _handle = nullptr;
    int _lastChanges = 0;
    int _depth = 0;
    QHash<QString, Statement*> _statements;
};
