/*
 * Keeps uploaded bytes on disk under random names, records each in media_files, and later maps a
 * requested name back to a path and a MIME type. save derives the display name, the media category
 * and a suffix, writes the file atomically, and only then inserts the row. resolve answers only
 * names that fit the stored-name shape, have a row and still exist on disk.
 */
#include "media_store.h"

#include "clock.h"
#include "token_service.h"

#include <QDir>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>

MediaStore::MediaStore(Database& db, const Clock& clock, QString folder)
    : _db(db), _clock(clock), _folder(std::move(folder)) {
    QDir().mkpath(_folder);
}

QString MediaStore::displayName(const QString& clientFileName) {
    // Browsers and Windows clients may send a whole path; only the last segment is a name.
    QString name = clientFileName;
    // Both separators are unified first, so "C:\\Users\\a\\pic.png" ends up as "pic.png".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    // Control characters are removed before trimming and the 200-character cut. A name with
    // nothing left becomes "file".
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    name = name.trimmed().left(200);
    return name.isEmpty() ? QStringLiteral("file") : name;
}

std::optional<StoredMedia> MediaStore::save(qint64 workspaceId, qint64 uploaderId,
                                            const QString& clientFileName, const QByteArray& data) {
    StoredMedia m;
    m.displayName = displayName(clientFileName);
    const QMimeDatabase mimes;
    // Detection looks at both the name and the content, and the category comes from the MIME
    // prefix.
    const auto mime = mimes.mimeTypeForFileNameAndData(m.displayName, data);
    m.mimeType = mime.name().toLatin1();
    if (mime.name().startsWith(QLatin1String("image/")))
        m.mediaType = QStringLiteral("image");
    else if (mime.name().startsWith(QLatin1String("video/")))
        m.mediaType = QStringLiteral("video");
    else
        m.mediaType = QStringLiteral("file");
    // The stored name is random; only a short letters-and-digits suffix survives from the
    // client's name, so that nothing the client chose can steer the path.
    QString suffix = mime.preferredSuffix().toLower();
    // A suffix containing a dot or other characters, such as "tar.gz", fails the pattern and
    // becomes "bin".
    if (suffix.isEmpty() ||
        !QRegularExpression(QStringLiteral("^[a-z0-9]{1,8}$")).match(suffix).hasMatch())
        suffix = QStringLiteral("bin");
    // The random part must fit resolve's pattern of 16 to 64 letters, digits, "_" or "-", or the
    // file can never be served.
    const QString stored = TokenService::randomToken(18) + QLatin1Char('.') + suffix;
    QSaveFile f(QDir(_folder).filePath(stored));
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed or short
    // write leaves no partial file and no database row.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        return std::nullopt;
    _db.insert(
        QStringLiteral("INSERT INTO media_files (stored_name, workspace_id, uploader_id, "
                       "original_name, mime_type, size, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {stored, workspaceId, uploaderId, m.displayName, QString::fromLatin1(m.mimeType),
         data.size(), _clock.nowIso()});
    m.url = QStringLiteral("/media/") + stored;
    return m;
}

std::optional<std::pair<QString, QByteArray>> MediaStore::resolve(const QString& storedName) {
    // Names with slashes, extra dots or any other characters are refused before the database or
    // disk is touched.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{16,64}\\.[a-z0-9]{1,8}$"));
    if (!valid.match(storedName).hasMatch())
        return std::nullopt;
    const auto row = _db.one(
        QStringLiteral("SELECT mime_type FROM media_files WHERE stored_name = ?"), {storedName});
    if (!row)
        return std::nullopt;
    const QString path = QDir(_folder).filePath(storedName);
    // A row whose file has gone also yields nothing.
    if (!QFile::exists(path))
        return std::nullopt;
    return std::make_pair(path, row->value("mime_type").toString().toLatin1());
}
