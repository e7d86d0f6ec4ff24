/*
 * Handles one-to-one calls between colleagues of a workspace: starting a call, joining its media
 * room, ending it, and listing a user's call history. Room names, room tokens and the room server
 * URL come from the call store, while the people involved are checked and described through
 * AccountStore. The caller starts a call with initiate; the callee's join marks it answered, and
 * either party may end it.
 */
#include "account_store.h"
#include "api_routes.h"
#include "call_store.h"
#include "json_forms.h"
#include "service_context.h"

#include <QJsonArray>

namespace {

ApiReply initiate(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto calleeId = Fields::integer(*body, "callee_id", &err);
    if (!calleeId)
        return err;
    // The colleague lookup runs before the self check, so an id outside the workspace or not yet
    // confirmed answers 404 rather than 400.
    const auto callee = ctx.accounts->colleague(r.user.workspaceId, *calleeId);
    if (!callee)
        return ApiReply::error(404, QStringLiteral("User not found."));
    if (*calleeId == r.user.id)
        return ApiReply::error(400, QStringLiteral("You cannot call yourself."));
    // The caller's room token is returned with the call id at once, so the caller can enter the
    // room before the callee joins.
    const Row call = ctx.calls->initiate(r.user.workspaceId, r.user.id, *calleeId);
    const QString room = call.value("room_name").toString();
    return ApiReply::ok(
        QJsonObject{{"call_id", call.value("id").toLongLong()},
                    {"room_name", room},
                    {"token", ctx.calls->roomToken(room, r.user.id, r.user.fullName())},
                    {"livekit_url", ctx.calls->roomUrl()},
                    {"callee", ctx.accounts->userMiniJson(*callee)}},
        201);
}

ApiReply join(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto room = Fields::string(*body, "room_name", 100, &err);
    if (!room)
        return err;
    const auto call = ctx.calls->findByRoom(*room);
    // Only the two people of the call may enter its room.
    if (!call || call->value("workspace_id").toLongLong() != r.user.workspaceId ||
        (call->value("callee_id").toLongLong() != r.user.id &&
         call->value("caller_id").toLongLong() != r.user.id))
        return ApiReply::error(404, QStringLiteral("Call not found."));
    const qint64 id = call->value("id").toLongLong();
    // Only the callee's join counts as answering; when answer refuses, the call is over and the
    // reply is 410. The caller may join again without touching the call's state.
    if (call->value("callee_id").toLongLong() == r.user.id && !ctx.calls->answer(id))
        return ApiReply::error(410, QStringLiteral("The call has already ended."));
    // The other party is whichever of caller and callee is not the requester.
    const qint64 otherId = call->value("caller_id").toLongLong() == r.user.id
                               ? call->value("callee_id").toLongLong()
                               : call->value("caller_id").toLongLong();
    const auto other = ctx.accounts->userById(otherId);
    return ApiReply::ok(
        QJsonObject{{"token", ctx.calls->roomToken(*room, r.user.id, r.user.fullName())},
                    {"livekit_url", ctx.calls->roomUrl()},
                    {"room_name", *room},
                    {"call_id", id},
                    {"other_user", other ? ctx.accounts->userMiniJson(*other) : QJsonObject{}}});
}

ApiReply end(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto rejected = Fields::boolean(*body, "rejected", &err);
    if (!rejected)
        return err;
    // The id is the route's first capture, up to 15 digits; only the caller or callee may end a
    // call, and to anyone else it looks absent.
    const auto call = ctx.calls->find(r.idArg(0));
    if (!call || (call->value("callee_id").toLongLong() != r.user.id &&
                  call->value("caller_id").toLongLong() != r.user.id))
        return ApiReply::error(404, QStringLiteral("Call not found."));
    // end yields a value only when it changed the call, reported as changed; the row is re-read so
    // a repeated end still reports the call's current status.
    const auto status = ctx.calls->end(r.idArg(0), *rejected);
    const auto fresh = ctx.calls->find(r.idArg(0));
    return ApiReply::ok(QJsonObject{{"call_id", r.idArg(0)},
                                    {"status", fresh->value("status").toString()},
                                    {"changed", status.has_value()}});
}

ApiReply logs(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    // limit defaults to 50 with bounds 1 to 200, offset to 0 with bounds 0 to 1000000; a failed
    // read fills err and is answered as is.
    const auto limit = Fields::queryInteger(r, "limit", 50, 1, 200, &err);
    const auto offset = Fields::queryInteger(r, "offset", 0, 0, 1000000, &err);
    if (!limit || !offset)
        return err;
    QJsonArray list;
    for (const auto& c : ctx.calls->logsOf(r.user.id, int(*limit), int(*offset))) {
        // Direction is taken from the requester's side: outgoing when they placed the call.
        const bool outgoing = c.value("caller_id").toLongLong() == r.user.id;
        const qint64 otherId =
            outgoing ? c.value("callee_id").toLongLong() : c.value("caller_id").toLongLong();
        const auto other = ctx.accounts->userById(otherId);
        // Duration in whole seconds from answer to end, e.g. answered 10:00:00.000 and ended
        // 10:02:30.000 gives 150; null when the call was never answered or has not ended.
        QJsonValue duration = QJsonValue::Null;
        if (!c.value("answered_at").isNull() && !c.value("ended_at").isNull())
            duration = QDateTime::fromString(c.value("answered_at").toString(), Qt::ISODateWithMs)
                           .secsTo(QDateTime::fromString(c.value("ended_at").toString(),
                                                         Qt::ISODateWithMs));
        list.append(
            QJsonObject{{"id", c.value("id").toLongLong()},
                        {"room_name", c.value("room_name").toString()},
                        {"status", c.value("status").toString()},
                        {"direction", outgoing ? "outgoing" : "incoming"},
                        {"other_user", other ? ctx.accounts->userMiniJson(*other) : QJsonObject{}},
                        {"duration", duration},
                        {"started_at", JsonForms::text(c.value("started_at"))},
                        {"answered_at", JsonForms::text(c.value("answered_at"))},
                        {"ended_at", JsonForms::text(c.value("ended_at"))}});
    }
    return ApiReply::ok(QJsonObject{{"logs", list}});
}

} // namespace

namespace CallApi {

void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    router.add("POST", "/api/v1/chat/calls/initiate/", A::SignedIn,
               [&ctx](ApiRequest& r) { return initiate(ctx, r); });
    router.add("POST", "/api/v1/chat/calls/join/", A::SignedIn,
               [&ctx](ApiRequest& r) { return join(ctx, r); });
    // The 15-digit cap keeps the captured id within qint64 range.
    router.add("POST", "/api/v1/chat/calls/(\\d{1,15})/end/", A::SignedIn,
               [&ctx](ApiRequest& r) { return end(ctx, r); });
    router.add("GET", "/api/v1/chat/calls/logs/", A::SignedIn,
               [&ctx](ApiRequest& r) { return logs(ctx, r); });
}

} // namespace CallApi
