/*
 * Serves three GET routes for signed-in callers: the colleague list, one colleague's detail, and
 * the caller's chat contacts. registerRoutes binds each path to a handler that reads the caller's
 * id and workspace from the request and asks the account and message stores held by the context.
 * Results are scoped to the caller's workspace, so users elsewhere are left out or answered as not
 * found.
 */
#include "account_store.h"
#include "api_routes.h"
#include "message_store.h"
#include "service_context.h"

#include <QJsonArray>

namespace {

ApiReply listUsers(ServiceContext& ctx, ApiRequest& r) {
    QJsonArray users;
    // Each colleague is emitted in the short form, not the full detail that userDetail returns.
    for (const auto& u : ctx.accounts->colleagues(r.user.workspaceId))
        users.append(ctx.accounts->userMiniJson(u));
    return ApiReply::ok(QJsonObject{{"users", users}});
}

ApiReply userDetail(ServiceContext& ctx, ApiRequest& r) {
    // Someone from another workspace is simply not found.
    const auto u = ctx.accounts->colleague(r.user.workspaceId, r.idArg(0));
    if (!u)
        return ApiReply::error(404, QStringLiteral("User not found."));
    QJsonObject user = ctx.accounts->userJson(*u);
    // Only a caller looking at their own record keeps "subscription"; for any other colleague that
    // field is removed.
    if (u->value("id").toLongLong() != r.user.id)
        user.remove("subscription");
    return ApiReply::ok(QJsonObject{{"user", user}});
}

ApiReply contacts(ServiceContext& ctx, ApiRequest& r) {
    QJsonArray list;
    for (const auto& c : ctx.messages->conversationsOf(r.user.id)) {
        const auto u = ctx.accounts->colleague(r.user.workspaceId, c.partnerId);
        // A conversation partner who is not a colleague in the caller's workspace is skipped, so
        // one stale partner does not fail the whole list.
        if (!u)
            continue;
        list.append(QJsonObject{{"user", ctx.accounts->userMiniJson(*u)},
                                {"last_message", ctx.messages->lastMessageSummary(c.lastMessage)},
                                {"unread", c.unread},
                                {"last_at", c.lastMessage.value("created_at").toString()}});
    }
    return ApiReply::ok(QJsonObject{{"contacts", list}});
}

} // namespace

namespace UserApi {

void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    // The handlers capture ctx by reference, so the context must outlive the router.
    router.add("GET", "/api/v1/users/", A::SignedIn,
               [&ctx](ApiRequest& r) { return listUsers(ctx, r); });
    // At most 15 digits, so the captured id always fits in a qint64.
    router.add("GET", "/api/v1/users/(\\d{1,15})/", A::SignedIn,
               [&ctx](ApiRequest& r) { return userDetail(ctx, r); });
    router.add("GET", "/api/v1/chat/contacts/", A::SignedIn,
               [&ctx](ApiRequest& r) { return contacts(ctx, r); });
}

} // namespace UserApi
