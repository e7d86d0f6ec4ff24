#include "database.h"

#include "schema_migrations.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

Database::Database(QString path)
    : _path(std::move(path)),
      _connectionName(QStringLiteral("svc-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
}

Database::~Database() {
    qDeleteAll(_statements);
    _statements.clear();
    if (_db.isValid()) {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connectionName);
    }
}

bool Database::open(QString* error) {
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _db.setDatabaseName(_path);
    _db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!_db.open()) {
        *error = _db.lastError().text();
        return false;
    }
    // WAL lets the admin subcommands write while a running service reads.
    auto mode = scalar(QStringLiteral("PRAGMA journal_mode=WAL")).toString();
    if (mode.compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("could not switch the database to WAL (got %1)").arg(mode);
        return false;
    }
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return SchemaMigrations::apply(*this, error);
}

QSqlQuery* Database::run(const QString& sql, const QVariantList& binds) {
    _lastChanges = 0; // a statement that fails changed nothing
    QSqlQuery* q = _statements.value(sql);
    if (!q) {
        q = new QSqlQuery(_db);
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            qWarning().noquote() << "[db] prepare failed:" << q->lastError().text() << "in" << sql;
            delete q;
            return nullptr;
        }
        _statements.insert(sql, q);
    }
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& b = binds[i];
        // An unset QString would be stored as NULL; only an invalid QVariant means NULL here.
        if (b.typeId() == QMetaType::QString && b.toString().isNull())
            q->bindValue(i, QStringLiteral(""));
        else
            q->bindValue(i, b);
    }
    if (!q->exec()) {
        qWarning().noquote() << "[db] exec failed:" << q->lastError().text() << "in" << sql;
        q->finish();
        return nullptr;
    }
    _lastChanges = q->numRowsAffected();
    return q;
}

bool Database::exec(const QString& sql, const QVariantList& binds) {
    QSqlQuery* q = run(sql, binds);
    if (!q)
        return false;
    q->finish();
    return true;
}

qint64 Database::insert(const QString& sql, const QVariantList& binds) {
    QSqlQuery* q = run(sql, binds);
    if (!q)
        return 0;
    const qint64 id = q->lastInsertId().toLongLong();
    q->finish();
    return id;
}

static Row toRow(const QSqlQuery& q) {
    Row r;
    const auto rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        r.insert(rec.fieldName(i), q.value(i));
    return r;
}

std::optional<Row> Database::one(const QString& sql, const QVariantList& binds) {
    QSqlQuery* q = run(sql, binds);
    if (!q)
        return std::nullopt;
    std::optional<Row> row;
    if (q->next())
        row = toRow(*q);
    q->finish();
    return row;
}

QList<Row> Database::all(const QString& sql, const QVariantList& binds) {
    QList<Row> rows;
    QSqlQuery* q = run(sql, binds);
    if (!q)
        return rows;
    while (q->next())
        rows.append(toRow(*q));
    q->finish();
    return rows;
}

QVariant Database::scalar(const QString& sql, const QVariantList& binds) {
    QSqlQuery* q = run(sql, binds);
    if (!q)
        return {};
    QVariant v;
    if (q->next())
        v = q->value(0);
    q->finish();
    return v;
}

// Transactions nest by counting: only the outermost begin and commit reach SQLite, so a
// store may wrap its own work while a caller wraps a larger unit around it.
bool Database::begin() {
    if (_depth++ > 0)
        return true;
    return _db.transaction();
}

bool Database::commit() {
    if (_depth == 0)
        return false;
    if (--_depth > 0)
        return true;
    if (_db.commit())
        return true;
    // A failed COMMIT leaves SQLite's transaction open; end it so that the next begin starts
    // clean instead of silently nesting inside a transaction that will never commit.
    qWarning().noquote() << "[db] commit failed:" << _db.lastError().text();
    _db.rollback();
    return false;
}

void Database::rollback() {
    if (_depth == 0)
        return;
    _depth = 0;
    _db.rollback();
}
