#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace selvarin {

// One entry of a conversation's shared images, files or links.
struct SharedMediaItem {
    std::optional<QString> url;
    std::optional<QString> mediaName;
    std::optional<QString> content;

    static SharedMediaItem fromJson(const QJsonObject& json);
    // The address to open: "" when there is none, relative ones on the service.
    QString resolvedUrl() const;

    bool operator==(const SharedMediaItem&) const = default;
};

} // namespace selvarin
