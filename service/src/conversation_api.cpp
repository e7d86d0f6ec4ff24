/*
 * Serves the direct-conversation endpoints, plus message forwarding and search, for signed-in
 * users. Most handlers first check that the other party is a colleague in the caller's workspace,
 * or a group the caller belongs to, and answer 404 otherwise. They then validate query or body
 * fields through Fields and call MessageStore. The socket hub is told about new messages only
 * after their rows exist. storeUpload is shared with group uploads; it returns the stored row or
 * fills err.
 */
#include "account_store.h"
#include "api_routes.h"
#include "group_store.h"
#include "json_forms.h"
#include "media_store.h"
#include "message_store.h"
#include "service_context.h"
#include "socket_hub.h"

namespace {

// Upper bound on an upload's caption, counted in QString units.
constexpr int kMaxCaption = 10000;

ApiReply history(ServiceContext& ctx, ApiRequest& r) {
    const qint64 other = r.idArg(0);
    if (!ctx.accounts->colleague(r.user.workspaceId, other))
        return ApiReply::error(404, QStringLiteral("User not found."));
    ApiReply err;
    // Given values must be at least 1, so the default 0 for before_id and around_id means the
    // parameter was not given; all three are parsed before any failure is returned.
    const auto limit = Fields::queryInteger(r, "limit", 50, 1, 100, &err);
    const auto before =
        Fields::queryInteger(r, "before_id", 0, 1, std::numeric_limits<qint64>::max(), &err);
    const auto around =
        Fields::queryInteger(r, "around_id", 0, 1, std::numeric_limits<qint64>::max(), &err);
    if (!limit || !before || !around)
        return err;
    // An around_id must belong to this pair's conversation, so a page cannot be centred on someone
    // else's message.
    if (*around && !ctx.messages->inDirectConversation(*around, r.user.id, other))
        return ApiReply::error(404, QStringLiteral("Message not found."));
    const auto page = ctx.messages->directPage(r.user.id, other, int(*limit), *before, *around);
    return ApiReply::ok(ctx.messages->pageJson(page, r.user.id));
}

ApiReply markRead(ServiceContext& ctx, ApiRequest& r) {
    const qint64 other = r.idArg(0);
    if (!ctx.accounts->colleague(r.user.workspaceId, other))
        return ApiReply::error(404, QStringLiteral("User not found."));
    // markRead returns the ids it changed; the hub announces them, and their count is the reply.
    const auto ids = ctx.messages->markRead(r.user.id, other);
    ctx.hub->announceRead(r.user.id, other, ids);
    return ApiReply::ok(QJsonObject{{"marked", int(ids.size())}});
}

ApiReply sharedMedia(ServiceContext& ctx, ApiRequest& r, bool group) {
    const qint64 id = r.idArg(0);
    if (group) {
        // A group that exists but does not include the caller gets the same 404 as a missing
        // group.
        if (!ctx.groups->find(r.user.workspaceId, id) || !ctx.groups->isMember(id, r.user.id))
            return ApiReply::error(404, QStringLiteral("Group not found."));
    } else if (!ctx.accounts->colleague(r.user.workspaceId, id)) {
        return ApiReply::error(404, QStringLiteral("User not found."));
    }
    // type defaults to image; only image, file and link are accepted.
    const QString kind = r.hasQuery("type") ? r.query("type") : QStringLiteral("image");
    if (kind != QLatin1String("image") && kind != QLatin1String("file") &&
        kind != QLatin1String("link"))
        return ApiReply::error(400, QStringLiteral("type must be image, file or link."));
    ApiReply err;
    const auto limit = Fields::queryInteger(r, "limit", 60, 1, 200, &err);
    if (!limit)
        return err;
    return ApiReply::ok(
        QJsonObject{{"items", ctx.messages->sharedMedia(r.user.id, group ? 0 : id, group ? id : 0,
                                                        kind, int(*limit))}});
}

} // namespace

namespace ConversationApi {

// Shared by direct and group uploads: validates the form, stores the file and the message.
std::optional<Row> storeUpload(ServiceContext& ctx, ApiRequest& r, qint64 receiverId,
                               qint64 groupId, ApiReply* err) {
    const auto parts = r.multipart(err);
    if (!parts)
        return std::nullopt;
    // The first file part named media is used; each content part replaces the caption, so the last
    // one wins.
    const MultipartPart* file = nullptr;
    QString caption;
    for (const auto& p : *parts) {
        if (p.name == QLatin1String("media") && p.isFile && !file)
            file = &p;
        else if (p.name == QLatin1String("content"))
            caption = QString::fromUtf8(p.data).trimmed();
    }
    if (!file) {
        *err = ApiReply::error(400, QStringLiteral("The form needs a file under \"media\"."));
        return std::nullopt;
    }
    // A media part with no bytes is refused.
    if (file->data.isEmpty()) {
        *err = ApiReply::error(400, QStringLiteral("The file is empty."));
        return std::nullopt;
    }
    if (caption.size() > kMaxCaption) {
        *err = ApiReply::error(400, QStringLiteral("content is too long."));
        return std::nullopt;
    }
    // The message needs the stored file's URL, type and display name, so the file is saved first.
    const auto stored = ctx.media->save(r.user.workspaceId, r.user.id, file->fileName, file->data);
    if (!stored) {
        *err = ApiReply::error(500, QStringLiteral("The file could not be stored."));
        return std::nullopt;
    }
    NewMessage m;
    m.workspaceId = r.user.workspaceId;
    m.senderId = r.user.id;
    m.receiverId = receiverId;
    // sendMedia passes 0 as groupId for a direct upload.
    m.groupId = groupId;
    m.content = caption;
    m.mediaUrl = stored->url;
    m.mediaType = stored->mediaType;
    m.mediaName = stored->displayName;
    const auto row = ctx.messages->create(m);
    if (!row)
        *err = ApiReply::error(500, QStringLiteral("The message could not be stored."));
    return row;
}

static ApiReply sendMedia(ServiceContext& ctx, ApiRequest& r) {
    const qint64 other = r.idArg(0);
    if (!ctx.accounts->colleague(r.user.workspaceId, other))
        return ApiReply::error(404, QStringLiteral("User not found."));
    ApiReply err;
    const auto row = storeUpload(ctx, r, other, 0, &err);
    if (!row)
        return err;
    // The hub is given the row only after it has been stored.
    ctx.hub->deliverDirect(*row, QString(), nullptr, false);
    return ApiReply::ok(QJsonObject{{"message", ctx.messages->restForm(*row, r.user.id)}}, 201);
}

static ApiReply forward(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    // All three fields are parsed before any failure is returned, and each list accepts at most
    // 100 ids.
    const auto messageId = Fields::integer(*body, "message_id", &err);
    const auto receivers = Fields::integerList(*body, "receiver_ids", &err, 100);
    const auto groups = Fields::integerList(*body, "group_ids", &err, 100);
    if (!messageId || !receivers || !groups)
        return err;
    if (receivers->isEmpty() && groups->isEmpty())
        return ApiReply::error(400, QStringLiteral("Choose at least one conversation."));
    // A message from another workspace, or one the caller cannot see, gets the same 404 as a
    // missing message.
    const auto original = ctx.messages->find(*messageId);
    if (!original || original->value("workspace_id").toLongLong() != r.user.workspaceId ||
        !ctx.messages->visibleTo(*original, r.user.id))
        return ApiReply::error(404, QStringLiteral("Message not found."));
    if (JsonForms::flag(original->value("deleted_for_everyone")))
        return ApiReply::error(400, QStringLiteral("A deleted message cannot be forwarded."));
    // Check every target before storing anything, so a bad id forwards nothing.
    for (qint64 id : *receivers) {
        if (!ctx.accounts->colleague(r.user.workspaceId, id))
            return ApiReply::error(400, QStringLiteral("Receiver %1 not found.").arg(id));
    }
    for (qint64 id : *groups) {
        const auto g = ctx.groups->find(r.user.workspaceId, id);
        if (!g || !ctx.groups->isMember(id, r.user.id))
            return ApiReply::error(400, QStringLiteral("Group %1 not found.").arg(id));
        // A group where only admins may send refuses the forward with 403 unless the caller is an
        // admin.
        if (JsonForms::flag(g->value("only_admin_can_send")) && !ctx.groups->isAdmin(id, r.user.id))
            return ApiReply::error(
                403, QStringLiteral("Only admins can send messages in group %1.").arg(id));
    }
    NewMessage m;
    m.workspaceId = r.user.workspaceId;
    m.senderId = r.user.id;
    m.content = original->value("content").toString();
    m.mediaUrl = original->value("media_url").toString();
    m.mediaType = original->value("media_type").toString();
    m.mediaName = original->value("media_name").toString();
    // A forward of a forward still names the person who first wrote the message.
    m.forwardedFromId = original->value("forwarded_from_id").isNull()
                            ? *messageId
                            : original->value("forwarded_from_id").toLongLong();
    // count includes only rows that create returned, so a failed create lowers the forwarded
    // number instead of failing the request.
    int count = 0;
    for (qint64 id : *receivers) {
        NewMessage d = m;
        d.receiverId = id;
        if (const auto row = ctx.messages->create(d)) {
            ctx.hub->deliverDirect(*row, QString(), nullptr, true);
            ++count;
        }
    }
    for (qint64 id : *groups) {
        NewMessage g = m;
        g.groupId = id;
        if (const auto row = ctx.messages->create(g)) {
            ctx.hub->deliverGroup(*row, QString(), nullptr);
            ++count;
        }
    }
    return ApiReply::ok(QJsonObject{{"forwarded", count}});
}

static ApiReply search(ServiceContext& ctx, ApiRequest& r) {
    // q is trimmed before its checks, so whitespace alone is refused as empty and does not count
    // toward the 200-character limit.
    const QString q = r.query("q").trimmed();
    if (q.isEmpty())
        return ApiReply::error(400, QStringLiteral("q is required."));
    if (q.size() > 200)
        return ApiReply::error(400, QStringLiteral("q is longer than 200 characters."));
    ApiReply err;
    const auto limit = Fields::queryInteger(r, "limit", 50, 1, 100, &err);
    const auto userId =
        Fields::queryInteger(r, "user_id", 0, 1, std::numeric_limits<qint64>::max(), &err);
    if (!limit || !userId)
        return err;
    // A non-zero user_id must name a colleague before it is passed to search.
    if (*userId && !ctx.accounts->colleague(r.user.workspaceId, *userId))
        return ApiReply::error(404, QStringLiteral("User not found."));
    return ApiReply::ok(QJsonObject{
        {"results", ctx.messages->search(r.user.id, r.user.workspaceId, q, int(*limit), *userId)}});
}

void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    // The id capture allows 1 to 15 digits, which always fits in a qint64.
    const QString conv = QStringLiteral("/api/v1/chat/conversations/(\\d{1,15})");
    // Every route here is SignedIn, so dispatch has filled r.user before a handler runs; the
    // lambdas capture ctx by reference, so it must outlive the router.
    router.add("GET", conv + "/messages/", A::SignedIn,
               [&ctx](ApiRequest& r) { return history(ctx, r); });
    router.add("POST", conv + "/read/", A::SignedIn,
               [&ctx](ApiRequest& r) { return markRead(ctx, r); });
    router.add("GET", conv + "/media/", A::SignedIn,
               [&ctx](ApiRequest& r) { return sharedMedia(ctx, r, false); });
    router.add("POST", conv + "/send-media/", A::SignedIn,
               [&ctx](ApiRequest& r) { return sendMedia(ctx, r); });
    router.add("GET", "/api/v1/chat/groups/(\\d{1,15})/media/", A::SignedIn,
               [&ctx](ApiRequest& r) { return sharedMedia(ctx, r, true); });
    router.add("POST", "/api/v1/chat/messages/forward/", A::SignedIn,
               [&ctx](ApiRequest& r) { return forward(ctx, r); });
    router.add("GET", "/api/v1/chat/messages/search/", A::SignedIn,
               [&ctx](ApiRequest& r) { return search(ctx, r); });
}

} // namespace ConversationApi
