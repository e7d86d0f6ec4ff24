/*
 * Screens and classifies files before upload: a path is cut to its last segment, the text after
 * the final dot is lower-cased as the extension, and that extension picks the media type or a
 * refusal, with a size check against the service's limit coming last.
 */
#include "utils/file_validation.h"

#include <QFileInfo>
#include <QStringList>

namespace selvarin {

namespace {
constexpr qint64 kMaxUploadBytes = 2147483648LL; // 2 GiB; exactly this much is allowed
} // namespace

QString fileNameOfPath(const QString& path) {
    // lastIndexOf gives -1 for a missing separator, so with neither present the cut is -1 and
    // mid(0) returns the whole path; for "a\b/c.txt" the cut is 3 and the result is "c.txt".
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(cut + 1);
}

std::optional<QString> fileExtensionOf(const QString& path) {
    const QString name = fileNameOfPath(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name like ".bashrc" gives the extension "bashrc", and a trailing dot gives an empty
    // extension, which matches no list.
    if (dot < 0)
        return std::nullopt;
    return name.mid(dot + 1).toLower();
}

QString mediaTypeForPath(const QString& path) {
    static const QStringList images = {"jpg", "jpeg", "png", "gif", "webp", "bmp"};
    static const QStringList videos = {"mp4", "mov", "avi", "mkv", "webm"};
    const auto ext = fileExtensionOf(path);
    if (ext && images.contains(*ext))
        return QStringLiteral("image");
    if (ext && videos.contains(*ext))
        return QStringLiteral("video");
    return QStringLiteral("file");
}

std::optional<QString> validateFile(const QString& path) {
    static const QStringList blocked = {"exe", "bat", "cmd", "com", "msi", "scr",
                                        "pif", "vbs", "js",  "ws",  "wsf"};
    // The extension is checked first, so a blocked type is refused without touching the disk.
    const auto ext = fileExtensionOf(path);
    if (ext && blocked.contains(*ext))
        return QStringLiteral("File type .%1 is not allowed").arg(*ext);
    const QFileInfo info(path);
    if (info.exists() && info.size() > kMaxUploadBytes)
        return QStringLiteral("File exceeds 2 GB limit");
    return std::nullopt;
}

} // namespace selvarin
