#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace selvarin {

// A multipart form to upload: text fields and file parts. It is a plain value
// so that the client can build the request body afresh when it has to send
// the same upload again (after renewing the session).
struct MultipartForm {
    struct Field {
        QString name;
        QString value;
    };
    struct File {
        QString name;           // the form field
        QString filePath;       // read from disk when `data` is empty
        QByteArray data;        // or the bytes themselves
        QString fileName;       // as announced to the service
        QByteArray contentType; // left out when empty
    };

    QList<Field> fields;
    QList<File> files;

    MultipartForm& addField(const QString& name, const QString& value) {
        fields.append({name, value});
        return *this;
    }
    MultipartForm& addFile(const QString& name, const QString& filePath, const QString& fileName,
                           const QByteArray& contentType = {}) {
        files.append({name, filePath, {}, fileName, contentType});
        return *this;
    }
    MultipartForm& addBytes(const QString& name, const QByteArray& data, const QString& fileName,
                            const QByteArray& contentType = {}) {
        files.append({name, {}, data, fileName, contentType});
        return *this;
    }
};

} // namespace selvarin
