/*
 * Finds the boundary in a multipart/form-data Content-Type and splits a request body into parts,
 * each with its disposition name, file name, content type and raw bytes. parse moves from one
 * delimiter to the next. For each part it reads the header block and then the data up to the next
 * CRLF-plus-delimiter. Any break from that layout gives nullopt rather than a partial list.
 */
#include "multipart_parser.h"

#include <QRegularExpression>

namespace MultipartParser {

// The media type is checked first, so any other type gives an empty result. For example,
// `multipart/form-data; boundary="x y"` yields `x y`. Quotes are stripped only when both ends
// carry one. An empty boundary or one over 200 bytes also comes back empty, and parse refuses an
// empty boundary too.
QByteArray boundaryOf(const QByteArray& contentType) {
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return {};
    for (const auto& piece : contentType.split(';')) {
        const QByteArray p = piece.trimmed();
        if (p.toLower().startsWith("boundary=")) {
            QByteArray b = p.mid(9);
            if (b.size() >= 2 && b.startsWith('"') && b.endsWith('"'))
                b = b.mid(1, b.size() - 2);
            if (b.isEmpty() || b.size() > 200)
                return {};
            return b;
        }
    }
    return {};
}

// The pattern needs the key at the start of the header or right after a ';', so looking up "name"
// in `form-data; name="a"; filename="b"` finds "a" and not the tail of "filename". A value is
// either quoted, with backslash escapes allowed, or runs unquoted up to the next ';'.
static QString dispositionParam(const QByteArray& header, const char* key) {
    const QRegularExpression re(
        QStringLiteral("(?:^|;)\\s*%1=(\"((?:[^\"\\\\]|\\\\.)*)\"|[^;]*)").arg(key),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromUtf8(header));
    if (!m.hasMatch())
        return {};
    // A quoted value has its \" sequences turned back into quotes. Testing for the leading quote
    // lets an empty quoted value ("") come back as empty instead of the two quote characters.
    if (m.capturedLength(2) > 0 || m.captured(1).startsWith(QLatin1Char('"')))
        return m.captured(2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return m.captured(1).trimmed();
}

// Any preamble before the first delimiter is skipped. After each delimiter, "--" ends the body and
// anything after it is ignored, while CRLF starts another part. For example, a body of just
// "--B--" gives an empty list.
std::optional<QList<MultipartPart>> parse(const QByteArray& body, const QByteArray& boundary) {
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    while (true) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        MultipartPart part;
        bool hasDisposition = false;
        // Lines are split on LF and then trimmed, which also removes the CR of each CRLF. Lines
        // without a colon, or starting with one, are skipped.
        for (const auto& line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray key = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                hasDisposition = true;
                part.name = dispositionParam(value, "name");
                const QString fn = dispositionParam(value, "filename");
                part.isFile = value.toLower().contains("filename=");
                part.fileName = fn;
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        // A part with no Content-Disposition header fails the whole body.
        if (!hasDisposition)
            return std::nullopt;
        const qsizetype dataStart = headerEnd + 4;
        // The part's data stops before the CRLF that precedes the next delimiter, so that line
        // break is never included in the data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(part);
        // pos now points at the next delimiter itself, so the `+= delimiter.size()` at the top of
        // the loop lands just past it.
        pos = next + 2;
    }
}

} // namespace MultipartParser
