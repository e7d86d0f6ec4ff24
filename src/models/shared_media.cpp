/*
 * Reads one shared-media entry, preferring media_url over url, and turns its stored address into
 * one that can be opened through ApiConfig::mediaUrl.
 */
#include "models/shared_media.h"

#include "config/api_config.h"
#include "core/json.h"

namespace selvarin {

SharedMediaItem SharedMediaItem::fromJson(const QJsonObject& json) {
    // Sent along but not kept; the two texts must still be texts.
    json::expect(json, QStringLiteral("media_type"), json::Kind::Text);
    json::expect(json, QStringLiteral("created_at"), json::Kind::Text);
    SharedMediaItem item;
    item.url = json::optText(json, QStringLiteral("media_url"));
    // url is consulted only when media_url yields no value.
    if (!item.url)
        item.url = json::optText(json, QStringLiteral("url"));
    item.mediaName = json::optText(json, QStringLiteral("media_name"));
    item.content = json::optText(json, QStringLiteral("content"));
    return item;
}

QString SharedMediaItem::resolvedUrl() const {
    // Absent or empty addresses return "" without consulting ApiConfig.
    if (!url || url->isEmpty())
        return {};
    return ApiConfig::mediaUrl(*url);
}

} // namespace selvarin
