/*
 * Wraps one SQLite file: Qt's QSQLITE driver opens the connection, and every statement after that
 * runs on the raw sqlite3 handle taken from the driver. run prepares a statement once per distinct
 * SQL text, caches it, binds the values and steps to the first row, then returns a Cursor. exec,
 * insert, one, all and scalar each read or drain that cursor and then finish it, so the cached
 * statement can be reused. begin, commit and rollback share a depth counter, so nested callers
 * produce a single SQLite transaction.
 */
#include "database.h"

#include "schema_migrations.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QUuid>
#include <sqlite3.h>

// The UUID suffix gives each instance its own Qt connection name, so two Database objects never
// share or remove each other's registered connection.
Database::Database(QString path)
    : _path(std::move(path)),
      _connectionName(QStringLiteral("svc-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
}

Database::~Database() {
    // Cached statements are finalized before the Qt connection closes. _db is reset to an empty
    // handle before removeDatabase, because Qt warns when a connection is removed while a
    // QSqlDatabase still refers to it.
    for (Statement* st : std::as_const(_statements)) {
        sqlite3_finalize(st->stmt);
        delete st;
    }
    _statements.clear();
    _handle = nullptr;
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
    // The driver hands out its sqlite3* wrapped in a QVariant; the type name is checked before the
    // cast, so another driver yields no handle rather than a bad pointer.
    const QVariant handle = _db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        _handle = *static_cast<sqlite3* const*>(handle.constData());
    if (!_handle) {
        *error = QStringLiteral("the SQLite driver gave no connection handle");
        return false;
    }
    // WAL lets the admin subcommands write while a running service reads.
    auto mode = scalar(QStringLiteral("PRAGMA journal_mode=WAL")).toString();
    // journal_mode returns the mode actually in effect, so a database that cannot use WAL, such as
    // an in-memory one answering "memory", makes open fail.
    if (mode.compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("could not switch the database to WAL (got %1)").arg(mode);
        return false;
    }
    // SQLite leaves foreign keys off unless each connection turns them on, so this runs on every
    // open; migrations come last so they already see these settings.
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return SchemaMigrations::apply(*this, error);
}

// The byte length is two per UTF-16 unit, so "abc" is bound as 6 bytes; SQLITE_TRANSIENT makes
// SQLite copy the text, so a temporary QString may be dropped right after.
static int bindText(sqlite3_stmt* s, int i, const QString& text) {
    // SQLite reads a null pointer as NULL; a null QString is stored as empty text.
    const void* data = text.isNull() ? static_cast<const void*>(u"") : text.utf16();
    return sqlite3_bind_text16(s, i, data, int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
}

// Binds one value at a 1-based parameter index and returns SQLite's result code. Integer-like
// types go in as 64-bit integers, and a null QVariant of a numeric or byte-array type goes in as
// NULL. Any other non-null type is bound as its toString text.
static int bindValue(sqlite3_stmt* s, int i, const QVariant& v) {
    if (!v.isValid())
        return sqlite3_bind_null(s, i);
    switch (v.typeId()) {
    case QMetaType::QString: {
        // An unset QString is stored as empty text; only an invalid QVariant means NULL here.
        return bindText(s, i, v.toString());
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.isNull() ? sqlite3_bind_null(s, i) : sqlite3_bind_int64(s, i, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return v.isNull() ? sqlite3_bind_null(s, i) : sqlite3_bind_double(s, i, v.toDouble());
    case QMetaType::QByteArray: {
        if (v.isNull())
            return sqlite3_bind_null(s, i);
        const QByteArray bytes = v.toByteArray();
        return sqlite3_bind_blob(s, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    default: {
        if (v.isNull())
            return sqlite3_bind_null(s, i);
        return bindText(s, i, v.toString());
    }
    }
}

// Reads a column back by its stored type, so every integer returns as qlonglong whatever type was
// bound, and a NULL column returns as an invalid QVariant.
static QVariant columnValue(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(s, i));
    case SQLITE_TEXT: {
        // The text pointer first, then its length, as SQLite asks.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(s, i));
        return QVariant(QByteArray(data, sqlite3_column_bytes(s, i)));
    }
    default:
        return QVariant();
    }
}

static QString sqliteError(sqlite3* handle) {
    return QString::fromUtf8(sqlite3_errmsg(handle));
}

// Statements are cached by their exact SQL text, so two spellings of one query take two slots; a
// failed prepare is not cached and is tried again on the next call.
Database::Cursor Database::run(const QString& sql, const QVariantList& binds) {
    _lastChanges = 0; // a statement that fails changed nothing
    if (!_handle)
        return {};
    Statement* st = _statements.value(sql);
    if (!st) {
        sqlite3_stmt* stmt = nullptr;
        const void* tail = nullptr;
        const int rc = sqlite3_prepare16_v3(_handle, sql.utf16(), int(sql.size() * sizeof(QChar)),
                                            SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        // tail points just past the first statement, and anything but whitespace after it rejects
        // the text: "SELECT 1; SELECT 2" leaves "SELECT 2" and fails.
        const QString rest = tail ? QString(static_cast<const QChar*>(tail)).trimmed() : QString();
        if (rc != SQLITE_OK || !stmt || !rest.isEmpty()) {
            qWarning().noquote() << "[db] prepare failed:"
                                 << (rc != SQLITE_OK ? sqliteError(_handle)
                                                     : QStringLiteral("one statement at a time"))
                                 << "in" << sql;
            sqlite3_finalize(stmt);
            return {};
        }
        st = new Statement{stmt, {}};
        _statements.insert(sql, st);
    }
    sqlite3_stmt* s = st->stmt;
    if (binds.size() != sqlite3_bind_parameter_count(s)) {
        qWarning().noquote() << "[db] exec failed:" << binds.size() << "values for"
                             << sqlite3_bind_parameter_count(s) << "parameters in" << sql;
        return {};
    }
    for (int i = 0; i < binds.size(); ++i) {
        if (bindValue(s, i + 1, binds[i]) != SQLITE_OK) {
            qWarning().noquote() << "[db] bind failed:" << sqliteError(_handle) << "in" << sql;
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            return {};
        }
    }
    // The first step runs here. For a statement without rows it is also the last, so changes are
    // recorded now; a statement with rows keeps the count at 0 unless exec drains it.
    Cursor c{st, false};
    if (!next(c)) {
        if (failed(c))
            qWarning().noquote() << "[db] exec failed:" << sqliteError(_handle) << "in" << sql;
        else
            _lastChanges = sqlite3_changes(_handle);
    }
    return c;
}

// Steps to the next row; false at the end or on an error, which also ends the statement and
// leaves the cursor failed.
bool Database::next(Cursor& c) {
    if (failed(c))
        return false;
    const int rc = sqlite3_step(c.st->stmt);
    c.hasRow = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return c.hasRow;
    sqlite3_reset(c.st->stmt);
    sqlite3_clear_bindings(c.st->stmt);
    c.st = nullptr;
    return false;
}

Row Database::row(Statement& st) {
    sqlite3_stmt* s = st.stmt;
    const int n = sqlite3_column_count(s);
    // Column names are read once per statement and reused, and a changed column count makes them
    // be read again. Quotes are stripped and the names become map keys, so in "SELECT a.id, b.id"
    // the later id overwrites the earlier one.
    if (st.columns.size() != n) {
        st.columns.clear();
        for (int i = 0; i < n; ++i)
            st.columns.append(
                QString(static_cast<const QChar*>(sqlite3_column_name16(s, i))).remove(u'"'));
    }
    Row r;
    for (int i = 0; i < n; ++i)
        r.insert(st.columns[i], columnValue(s, i));
    return r;
}

void Database::finish(const Cursor& c) {
    if (failed(c))
        return;
    sqlite3_reset(c.st->stmt);
    sqlite3_clear_bindings(c.st->stmt);
}

bool Database::exec(const QString& sql, const QVariantList& binds) {
    Cursor c = run(sql, binds);
    if (failed(c))
        return false;
    while (c.hasRow)
        next(c);
    if (failed(c)) {
        qWarning().noquote() << "[db] exec failed:" << sqliteError(_handle) << "in" << sql;
        return false;
    }
    _lastChanges = sqlite3_changes(_handle);
    finish(c);
    return true;
}

qint64 Database::insert(const QString& sql, const QVariantList& binds) {
    // Zero changes, as when INSERT OR IGNORE skips a row, give 0, because last_insert_rowid would
    // still report the id of an earlier insert on this connection.
    if (!exec(sql, binds) || _lastChanges == 0)
        return 0;
    return sqlite3_last_insert_rowid(_handle);
}

std::optional<Row> Database::one(const QString& sql, const QVariantList& binds) {
    Cursor c = run(sql, binds);
    if (failed(c))
        return std::nullopt;
    std::optional<Row> r;
    if (c.hasRow)
        r = row(*c.st);
    finish(c);
    return r;
}

QList<Row> Database::all(const QString& sql, const QVariantList& binds) {
    QList<Row> rows;
    Cursor c = run(sql, binds);
    // A failed cursor has no row, so a failure yields an empty list, and an error midway returns
    // the rows read before it.
    while (c.hasRow) {
        rows.append(row(*c.st));
        next(c);
    }
    finish(c);
    return rows;
}

// Reads the first column of the first row; a failure, no row and a NULL value all give an invalid
// QVariant, which toInt reads as 0.
QVariant Database::scalar(const QString& sql, const QVariantList& binds) {
    Cursor c = run(sql, binds);
    if (failed(c))
        return {};
    QVariant v;
    if (c.hasRow)
        v = columnValue(c.st->stmt, 0);
    finish(c);
    return v;
}

// Transactions nest by counting: only the outermost begin and commit reach SQLite, so a
// store may wrap its own work while a caller wraps a larger unit around it.
bool Database::begin() {
    // Example: begin, begin, commit, commit sends only the first BEGIN and the last COMMIT; the
    // inner pair just moves _depth between 1 and 2.
    if (_depth++ > 0)
        return true;
    return exec(QStringLiteral("BEGIN"));
}

bool Database::commit() {
    if (_depth == 0)
        return false;
    if (--_depth > 0)
        return true;
    if (exec(QStringLiteral("COMMIT")))
        return true;
    // A failed COMMIT leaves SQLite's transaction open; end it so that the next begin starts
    // clean instead of silently nesting inside a transaction that will never commit.
    exec(QStringLiteral("ROLLBACK"));
    return false;
}

void Database::rollback() {
    if (_depth == 0)
        return;
    // Any rollback ends the whole transaction at once, so an inner store's rollback also discards
    // the outer caller's work, and the caller's later commit then sees depth 0 and returns false.
    _depth = 0;
    exec(QStringLiteral("ROLLBACK"));
}
