/*
 * Declares the route-registration entry point of each REST area, all taking the shared router and
 * service context, plus the upload helper of the conversation area, declared here so it can be
 * called outside that area's own file.
 */
#pragma once

class HttpRouter;
struct ServiceContext;

// Each area of the REST interface adds its routes to the router.
namespace AuthApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}
namespace UserApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}
namespace ConversationApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}
namespace GroupApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}
namespace CallApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}
namespace MiscApi {
void registerRoutes(HttpRouter& router, ServiceContext& ctx);
}

#include "database.h"
#include "http_router.h"
#include <optional>

namespace ConversationApi {
// Yields the stored upload's row, or nothing with err filled in.
std::optional<Row> storeUpload(ServiceContext& ctx, ApiRequest& r, qint64 receiverId,
                               qint64 groupId, ApiReply* err);
}
