/*
 * Serves the chat-group HTTP routes. registerRoutes binds each URL to a handler that runs for
 * signed-in callers, and each handler reads the group id captured from the path. Most handlers
 * first pass memberGroup, then check group-admin rights where needed, and validate the JSON body
 * or query through the Fields helpers. They then change data through GroupStore and push socket
 * frames through the hub so other clients update. Membership changes are stored before their
 * frames go out, because recipients are read back from the store.
 */
#include "account_store.h"
#include "api_routes.h"
#include "group_store.h"
#include "json_forms.h"
#include "message_store.h"
#include "service_context.h"
#include "socket_hub.h"

#include <QJsonArray>

namespace {

// The group when the caller belongs to it; a group of another workspace, or one the caller
// is not in, is "not found" either way.
std::optional<Row> memberGroup(ServiceContext& ctx, const ApiRequest& r, ApiReply* err) {
    const qint64 id = r.idArg(0);
    auto g = ctx.groups->find(r.user.workspaceId, id);
    if (!g || !ctx.groups->isMember(id, r.user.id)) {
        *err = ApiReply::error(404, QStringLiteral("Group not found."));
        return std::nullopt;
    }
    return g;
}

// The group row is serialised from the receiving user's view, so its is_admin field is that user's
// own.
void announceAdded(ServiceContext& ctx, const Row& group, qint64 userId) {
    ctx.hub->sendToUser(userId, QJsonObject{{"type", "group_added"},
                                            {"group", ctx.groups->toJson(group, userId, false)}});
}

ApiReply list(ServiceContext& ctx, ApiRequest& r) {
    QJsonArray groups;
    for (const auto& g : ctx.groups->groupsOf(r.user.id))
        groups.append(ctx.groups->toJson(g, r.user.id, false));
    return ApiReply::ok(QJsonObject{{"groups", groups}});
}

ApiReply create(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    // Each Fields helper writes its failure into err and returns empty; all four are read before
    // the single check below.
    const auto name = Fields::string(*body, "name", 100, &err);
    const auto description = Fields::string(*body, "description", 500, &err, false);
    const auto adminOnly = Fields::boolean(*body, "only_admin_can_send", &err);
    const auto members = Fields::integerList(*body, "member_ids", &err, 500);
    if (!name || !description || !adminOnly || !members)
        return err;
    // Every listed id must be a colleague in the caller's workspace; the first unknown id stops
    // the request with 400 before anything is written.
    for (qint64 id : *members) {
        if (!ctx.accounts->colleague(r.user.workspaceId, id))
            return ApiReply::error(400, QStringLiteral("User %1 not found.").arg(id));
    }
    const qint64 id = ctx.groups->create(r.user.workspaceId, r.user.id, *name, *description,
                                         *adminOnly, *members);
    const auto g = ctx.groups->find(r.user.workspaceId, id);
    // A failed insert gives id 0, which find cannot match, so it surfaces here as 500.
    if (!g)
        return ApiReply::error(500, QStringLiteral("The group could not be created."));
    // The creator is among memberIds, so every member, the caller included, is sent group_added.
    for (qint64 member : ctx.groups->memberIds(id))
        announceAdded(ctx, *g, member);
    return ApiReply::ok(ctx.groups->toJson(*g, r.user.id, true), 201);
}

ApiReply info(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    return ApiReply::ok(ctx.groups->toJson(*g, r.user.id, true));
}

// Called after the removal, so memberIds holds only the remaining members; the removed user gets
// the same frame through a separate send.
void announceRemoved(ServiceContext& ctx, qint64 groupId, qint64 userId) {
    const QJsonObject frame{
        {"type", "group_member_removed"}, {"group_id", groupId}, {"user_id", userId}};
    ctx.hub->sendToUsers(ctx.groups->memberIds(groupId), frame);
    ctx.hub->sendToUser(userId, frame);
}

ApiReply leave(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    // The result is ignored because memberGroup has just confirmed membership; if the leaver was
    // the last admin, the store promotes the longest-standing member.
    ctx.groups->removeMember(r.idArg(0), r.user.id);
    announceRemoved(ctx, r.idArg(0), r.user.id);
    return ApiReply::ok(QJsonObject{{"detail", "You left the group."}});
}

ApiReply changeMember(ServiceContext& ctx, ApiRequest& r, bool add) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    const qint64 groupId = r.idArg(0);
    // Membership is checked before admin rights and before the body is read, so a non-member gets
    // 404 rather than 403.
    if (!ctx.groups->isAdmin(groupId, r.user.id))
        return ApiReply::error(403, QStringLiteral("Only group admins can change members."));
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto userId = Fields::integer(*body, "user_id", &err);
    if (!userId)
        return err;
    if (!ctx.accounts->colleague(r.user.workspaceId, *userId))
        return ApiReply::error(404, QStringLiteral("User not found."));
    if (add) {
        // addMember returns false when the insert changed no row, which is reported here as an
        // existing member.
        if (!ctx.groups->addMember(groupId, *userId))
            return ApiReply::error(400, QStringLiteral("The user is already a member."));
        // memberIds now includes the new user, who therefore gets group_member_added as well as
        // group_added, built from the row read before the change.
        ctx.hub->sendToUsers(ctx.groups->memberIds(groupId),
                             QJsonObject{{"type", "group_member_added"},
                                         {"group_id", groupId},
                                         {"user_id", *userId}});
        announceAdded(ctx, *g, *userId);
        return ApiReply::ok(QJsonObject{{"detail", "Member added."}});
    }
    // Admins may remove any member, themselves included; that path also runs the store's admin
    // promotion.
    if (!ctx.groups->removeMember(groupId, *userId))
        return ApiReply::error(400, QStringLiteral("The user is not a member."));
    announceRemoved(ctx, groupId, *userId);
    return ApiReply::ok(QJsonObject{{"detail", "Member removed."}});
}

ApiReply update(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    const qint64 groupId = r.idArg(0);
    if (!ctx.groups->isAdmin(groupId, r.user.id))
        return ApiReply::error(403, QStringLiteral("Only group admins can change the group."));
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    // Absent fields keep the stored values, so a body of only {"name": "Ops"} keeps the
    // description and the admin-only flag; the stored flag is passed as the boolean's fallback.
    const auto name = body->contains("name") ? Fields::string(*body, "name", 100, &err)
                                             : std::optional<QString>(g->value("name").toString());
    const auto description = body->contains("description")
                                 ? Fields::string(*body, "description", 500, &err, false)
                                 : std::optional<QString>(g->value("description").toString());
    const auto adminOnly = Fields::boolean(*body, "only_admin_can_send", &err,
                                           JsonForms::flag(g->value("only_admin_can_send")));
    if (!name || !description || !adminOnly)
        return err;
    ctx.groups->update(groupId, *name, *description, *adminOnly);
    ctx.hub->sendToUsers(ctx.groups->memberIds(groupId),
                         QJsonObject{{"type", "group_settings_updated"},
                                     {"group_id", groupId},
                                     {"name", *name},
                                     {"description", *description},
                                     {"only_admin_can_send", *adminOnly}});
    // The group is read again so the reply shows the saved row rather than the request body.
    const auto fresh = ctx.groups->find(r.user.workspaceId, groupId);
    return ApiReply::ok(ctx.groups->toJson(*fresh, r.user.id, true));
}

ApiReply history(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    // before_id and around_id fall back to 0, meaning not given; a value that is given must be at
    // least 1.
    const auto limit = Fields::queryInteger(r, "limit", 50, 1, 100, &err);
    const auto before =
        Fields::queryInteger(r, "before_id", 0, 1, std::numeric_limits<qint64>::max(), &err);
    const auto around =
        Fields::queryInteger(r, "around_id", 0, 1, std::numeric_limits<qint64>::max(), &err);
    if (!limit || !before || !around)
        return err;
    // around_id must name a message of this group; a message from another conversation is answered
    // with 404 rather than paged around.
    if (*around) {
        const auto m = ctx.messages->find(*around);
        if (!m || m->value("group_id").toLongLong() != r.idArg(0))
            return ApiReply::error(404, QStringLiteral("Message not found."));
    }
    const auto page = ctx.messages->groupPage(r.idArg(0), int(*limit), *before, *around);
    return ApiReply::ok(ctx.messages->pageJson(page, r.user.id));
}

ApiReply sendMedia(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto g = memberGroup(ctx, r, &err);
    if (!g)
        return err;
    // In admin-only groups a non-admin is refused before the upload is stored.
    if (JsonForms::flag(g->value("only_admin_can_send")) &&
        !ctx.groups->isAdmin(r.idArg(0), r.user.id))
        return ApiReply::error(403, QStringLiteral("Only admins can send messages in this group."));
    const auto row = ConversationApi::storeUpload(ctx, r, 0, r.idArg(0), &err);
    if (!row)
        return err;
    ctx.hub->deliverGroup(*row, QString(), nullptr, false);
    return ApiReply::ok(QJsonObject{{"message", ctx.messages->restForm(*row, r.user.id)}}, 201);
}

} // namespace

namespace GroupApi {

void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    // At most 15 digits keeps every captured id within qint64.
    const QString one = QStringLiteral("/api/v1/chat/groups/(\\d{1,15})");
    router.add("GET", "/api/v1/chat/groups/", A::SignedIn,
               [&ctx](ApiRequest& r) { return list(ctx, r); });
    router.add("POST", "/api/v1/chat/groups/create/", A::SignedIn,
               [&ctx](ApiRequest& r) { return create(ctx, r); });
    router.add("GET", one + "/info/", A::SignedIn, [&ctx](ApiRequest& r) { return info(ctx, r); });
    router.add("POST", one + "/leave/", A::SignedIn,
               [&ctx](ApiRequest& r) { return leave(ctx, r); });
    router.add("POST", one + "/add-member/", A::SignedIn,
               [&ctx](ApiRequest& r) { return changeMember(ctx, r, true); });
    router.add("POST", one + "/remove-member/", A::SignedIn,
               [&ctx](ApiRequest& r) { return changeMember(ctx, r, false); });
    router.add("POST", one + "/update/", A::SignedIn,
               [&ctx](ApiRequest& r) { return update(ctx, r); });
    router.add("GET", one + "/messages/", A::SignedIn,
               [&ctx](ApiRequest& r) { return history(ctx, r); });
    router.add("POST", one + "/send-media/", A::SignedIn,
               [&ctx](ApiRequest& r) { return sendMedia(ctx, r); });
}

} // namespace GroupApi
