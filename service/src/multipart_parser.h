#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct MultipartPart {
    QString name;
    QString fileName;
    bool isFile = false;
    QByteArray contentType;
    QByteArray data;
};

// Splits a multipart/form-data body. Answers nothing for a body that does not follow the
// format, so that the caller can answer 400 instead of guessing.
namespace MultipartParser {
QByteArray boundaryOf(const QByteArray& contentType);
std::optional<QList<MultipartPart>> parse(const QByteArray& body, const QByteArray& boundary);
} // namespace MultipartParser
