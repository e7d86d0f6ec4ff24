#pragma once

#include "database.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Clock;

struct StoredMedia {
    QString url;       // relative address, "/media/<stored name>"
    QString mediaType; // "image", "video" or "file"
    QString displayName;
    QByteArray mimeType;
};

// Uploaded files on disk under names the service makes up; the name a client sent is kept
// only as a display text in the database.
class MediaStore {
public:
    MediaStore(Database& db, const Clock& clock, QString folder);

    std::optional<StoredMedia> save(qint64 workspaceId, qint64 uploaderId,
                                    const QString& clientFileName, const QByteArray& data);
    // Resolves a requested stored name to a file path and its type; nothing for any name the
    // service did not hand out.
    std::optional<std::pair<QString, QByteArray>> resolve(const QString& storedName);

    static QString displayName(const QString& clientFileName);

private:
    Database& _db;
    const Clock& _clock;
    QString _folder;
};
