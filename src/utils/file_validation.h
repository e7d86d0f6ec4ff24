#pragma once

#include <QString>
#include <optional>

namespace selvarin {

// The last segment of a path. Paths may come from a Windows machine (a
// forwarded draft, a pasted path), so both "\" and "/" separate segments.
QString fileNameOfPath(const QString& path);

// The lower-cased part of the file name after its last "."; nullopt when the
// name has no ".".
std::optional<QString> fileExtensionOf(const QString& path);

// "image", "video" or "file", from the extension.
QString mediaTypeForPath(const QString& path);

// Why the file must not be sent, or nullopt when it may be: programs and
// scripts are refused, and so is anything above 2 GiB (the service's limit,
// checked here so that a doomed upload never starts). A path that does not
// exist passes; its upload then fails on its own.
std::optional<QString> validateFile(const QString& path);

} // namespace selvarin
