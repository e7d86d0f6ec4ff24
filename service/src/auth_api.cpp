/*
 * Serves the account endpoints: sign-up confirmed by an e-mailed six-digit code, sign-in, token
 * refresh and sign-out, password reset, and reading or editing one's own profile. Each handler
 * parses the JSON body, validates fields through small readers that fill an ApiReply on failure,
 * throttles guessable steps through the per-address and per-e-mail limiters, then works through
 * AccountStore and the token service. Sign-up creates an inactive workspace and admin user, and
 * the verify step activates the user and signs them in. Reset runs in three calls: forgot-password
 * mails a code, verifying it yields a reset token, and reset-password spends that token.
 */
#include "account_store.h"
#include "api_routes.h"
#include "clock.h"
#include "database.h"
#include "json_forms.h"
#include "mail_sink.h"
#include "password_hasher.h"
#include "rate_limiter.h"
#include "service_context.h"
#include "token_service.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

// Bounds for new passwords; sign-in checks only the upper one.
constexpr int kMinPassword = 8;
constexpr int kMaxPassword = 128;

ApiReply tooMany() {
    return ApiReply::error(429, QStringLiteral("Too many attempts. Please try again later."));
}

bool validEmail(const QString& email) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return email.size() <= 254 && re.match(email).hasMatch();
}

std::optional<QString> readEmail(const QJsonObject& body, ApiReply* err) {
    const auto email = Fields::string(body, "email", 254, err);
    if (!email)
        return std::nullopt;
    if (!validEmail(*email)) {
        *err = ApiReply::error(400, QStringLiteral("Enter a valid e-mail address."));
        return std::nullopt;
    }
    return email->toLower();
}

// Length is counted in QString units, 8 to 128 inclusive; a missing or non-string value gets an
// error naming the key.
std::optional<QString> readPassword(const QJsonObject& body, const QString& key, ApiReply* err) {
    const auto v = body.value(key);
    if (!v.isString()) {
        *err = ApiReply::error(400, QStringLiteral("%1 is required.").arg(key));
        return std::nullopt;
    }
    const QString pw = v.toString();
    if (pw.size() < kMinPassword || pw.size() > kMaxPassword) {
        *err = ApiReply::error(400, QStringLiteral("The password must have %1 to %2 characters.")
                                        .arg(kMinPassword)
                                        .arg(kMaxPassword));
        return std::nullopt;
    }
    return pw;
}

// Counts one attempt against both the address and the e-mail; refuses when either is spent.
bool allowAttempt(ServiceContext& ctx, const ApiRequest& r, const QString& email) {
    const QString addressKey = QStringLiteral("addr:") + r.peer.toString();
    const QString emailKey = QStringLiteral("email:") + email;
    // Both limits are checked before either is hit, so a request refused by one limiter does not
    // use up the other's allowance.
    if (!ctx.attemptsByAddress->wouldAllow(addressKey) ||
        !ctx.attemptsByEmail->wouldAllow(emailKey))
        return false;
    ctx.attemptsByAddress->hit(addressKey);
    ctx.attemptsByEmail->hit(emailKey);
    return true;
}

// Joins the two device headers with a space and trims, so a type alone gives just the type and
// neither header gives an empty name.
QString deviceName(const ApiRequest& r) {
    return QString::fromUtf8(r.header("X-Device-Type") + " " + r.header("X-Device-Name")).trimmed();
}

// Records the sign-in, then re-reads the user so the returned JSON shows what touchLogin changed,
// falling back to the row passed in if the re-read finds nothing. The access token is bound to
// user and workspace; the refresh token is tagged with the device name.
ApiReply signedIn(ServiceContext& ctx, const ApiRequest& r, const Row& user) {
    const qint64 id = user.value("id").toLongLong();
    const qint64 ws = user.value("workspace_id").toLongLong();
    ctx.accounts->touchLogin(id);
    const auto fresh = ctx.accounts->userById(id).value_or(user);
    return ApiReply::ok(QJsonObject{{"access", ctx.tokens->issueAccess(id, ws)},
                                    {"refresh", ctx.tokens->issueRefresh(id, deviceName(r))},
                                    {"user", ctx.accounts->userJson(fresh)},
                                    {"company", ctx.accounts->companyJson(ws)},
                                    {"subscription", ctx.accounts->subscriptionJson(ws)}});
}

// The text says 10 minutes to match the 600-second default lifetime of issueCode; only the subject
// depends on whether the purpose is signup.
void mailCode(ServiceContext& ctx, const QString& email, const QString& purpose) {
    const QString code = ctx.accounts->issueCode(email, purpose);
    const bool signup = purpose == QLatin1String("signup");
    ctx.mail->send(email,
                   signup ? QStringLiteral("Your Selvarin verification code")
                          : QStringLiteral("Your Selvarin password reset code"),
                   QStringLiteral("Your code is %1. It expires in 10 minutes.").arg(code));
}

// Wrong and any other value, Ok included, fall to the generic "Invalid code." reply.
ApiReply codeFailure(AccountStore::CodeCheck check) {
    switch (check) {
    case AccountStore::CodeCheck::Expired:
        return ApiReply::error(400, QStringLiteral("The code has expired. Request a new one."));
    case AccountStore::CodeCheck::Exhausted:
        return ApiReply::error(400, QStringLiteral("Too many wrong codes. Request a new one."));
    case AccountStore::CodeCheck::Missing:
        return ApiReply::error(400, QStringLiteral("No code is pending for this e-mail."));
    default:
        return ApiReply::error(400, QStringLiteral("Invalid code."));
    }
}

// A JSON number is turned back into six digits by left-padding, so 42 becomes 000042; a string is
// only trimmed. Anything not then exactly six digits, such as 1234567 or a negative number, is
// refused.
std::optional<QString> readCode(const QJsonObject& body, ApiReply* err) {
    const auto v = body.value("otp");
    const QString code = v.isDouble()
                             ? QString::number(v.toInteger()).rightJustified(6, QLatin1Char('0'))
                             : v.toString().trimmed();
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(code).hasMatch()) {
        *err = ApiReply::error(400, QStringLiteral("The code must be 6 digits."));
        return std::nullopt;
    }
    return code;
}

// Fields are all validated first, the address limiter is hit only for well-formed requests, and
// stale unconfirmed sign-ups are cleared before the new workspace and user are created.
ApiReply signup(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto company = Fields::string(*body, "company_name", 200, &err);
    const auto slug = Fields::string(*body, "slug", 50, &err);
    const auto first = Fields::string(*body, "first_name", 100, &err);
    const auto last = Fields::string(*body, "last_name", 100, &err, true, true);
    if (!company || !slug || !first || !last)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    const auto password = readPassword(*body, "password", &err);
    if (!password)
        return err;
    // 1 to 50 characters, starting and ending with a letter or digit: "a" and "my-team" pass,
    // "-team" and "team-" fail.
    static const QRegularExpression slugRe(
        QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,48}[a-z0-9])?$"));
    if (!slugRe.match(*slug).hasMatch())
        return ApiReply::error(400,
                               QStringLiteral("The workspace address may hold lower-case letters, "
                                              "digits and dashes."));
    // Counts against the address only; a refused hit answers 429 before any lookup.
    if (!ctx.attemptsByAddress->hit(QStringLiteral("addr:") + r.peer.toString()))
        return tooMany();
    // An active account blocks the e-mail; an unconfirmed one is discarded so this sign-up can
    // replace it.
    if (const auto existing = ctx.accounts->userByEmail(*email)) {
        if (JsonForms::flag(existing->value("is_active")))
            return ApiReply::error(400,
                                   QStringLiteral("An account with this e-mail already exists."));
        ctx.accounts->discardPendingSignup(existing->value("id").toLongLong());
    }
    if (const auto ws = ctx.accounts->workspaceBySlug(*slug)) {
        if (JsonForms::flag(ws->value("is_active")))
            return ApiReply::error(400, QStringLiteral("This workspace address is already taken."));
        // An unconfirmed sign-up does not hold the address against a new one.
        for (const auto& u : ctx.db->all(
                 QStringLiteral("SELECT id FROM users WHERE workspace_id = ?"), {ws->value("id")}))
            ctx.accounts->discardPendingSignup(u.value("id").toLongLong());
        // Only an inactive workspace is deleted, and only after its users' pending sign-ups are
        // discarded.
        ctx.db->exec(QStringLiteral("DELETE FROM workspaces WHERE id = ? AND is_active = 0"),
                     {ws->value("id")});
    }
    // An empty hash or a non-positive workspace id aborts with 500.
    const QString hash = PasswordHasher::hash(*password);
    const qint64 wsId = ctx.accounts->createWorkspace(*company, *slug, false);
    if (hash.isEmpty() || wsId <= 0)
        return ApiReply::error(500, QStringLiteral("The workspace could not be created."));
    // Created as company admin but inactive, so login answers 403 until the code is verified.
    ctx.accounts->createUser(wsId, *email, hash, *first, *last, true, false);
    mailCode(ctx, *email, QStringLiteral("signup"));
    return ApiReply::ok(QJsonObject{{"detail", "A verification code has been sent to your e-mail."},
                                    {"email", *email}},
                        201);
}

ApiReply verifySignup(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    const auto code = readCode(*body, &err);
    if (!code)
        return err;
    // The limiter is hit before the user lookup, so guesses against unknown or already active
    // addresses still cost attempts.
    if (!allowAttempt(ctx, r, *email))
        return tooMany();
    const auto user = ctx.accounts->userByEmail(*email);
    if (!user)
        return ApiReply::error(400, QStringLiteral("No code is pending for this e-mail."));
    if (JsonForms::flag(user->value("is_active")))
        return ApiReply::error(400, QStringLiteral("This account is already verified. Sign in."));
    // Every outcome but Ok becomes a 400 reply through codeFailure.
    const auto check = ctx.accounts->checkCode(*email, QStringLiteral("signup"), *code);
    if (check != AccountStore::CodeCheck::Ok)
        return codeFailure(check);
    ctx.accounts->activate(user->value("id").toLongLong());
    // A confirmed code clears the e-mail counter; the address counter keeps its hits.
    ctx.attemptsByEmail->reset(QStringLiteral("email:") + *email);
    qInfo() << "[auth] workspace confirmed for user" << user->value("id").toLongLong();
    // The row read before activation is passed on; signedIn re-reads it, so the reply shows the
    // activated user.
    return signedIn(ctx, r, *user);
}

ApiReply resendCode(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    // A missing or non-string purpose defaults to signup.
    const QString purpose = body->value("purpose").toString(QStringLiteral("signup"));
    if (purpose != QLatin1String("signup") && purpose != QLatin1String("password_reset"))
        return ApiReply::error(400,
                               QStringLiteral("purpose must be \"signup\" or \"password_reset\"."));
    if (!allowAttempt(ctx, r, *email))
        return tooMany();
    const auto user = ctx.accounts->userByEmail(*email);
    const bool active = user && JsonForms::flag(user->value("is_active"));
    // A signup code goes only to an unconfirmed user and a reset code only to an active one:
    // signup with an inactive user gives true != false and mails, password_reset with an active
    // user gives false != true and mails too. The reply is the same in every case.
    if (user && (purpose == QLatin1String("signup")) != active)
        mailCode(ctx, *email, purpose);
    return ApiReply::ok(
        QJsonObject{{"detail", "If the address is registered, a new code has been sent."}});
}

ApiReply forgotPassword(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    // Attempts are counted before the lookup, so unknown addresses use up the same allowance as
    // known ones.
    if (!allowAttempt(ctx, r, *email))
        return tooMany();
    const auto user = ctx.accounts->userByEmail(*email);
    // The same answer whether or not the address is known, so it cannot be probed.
    if (user && JsonForms::flag(user->value("is_active")))
        mailCode(ctx, *email, QStringLiteral("password_reset"));
    return ApiReply::ok(
        QJsonObject{{"detail", "If the address is registered, a code has been sent."}});
}

ApiReply verifyResetCode(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    const auto code = readCode(*body, &err);
    if (!code)
        return err;
    if (!allowAttempt(ctx, r, *email))
        return tooMany();
    const auto user = ctx.accounts->userByEmail(*email);
    // The code is checked even when no user has this e-mail; should that check return Ok,
    // codeFailure(Ok) still answers "Invalid code."
    const auto check = ctx.accounts->checkCode(*email, QStringLiteral("password_reset"), *code);
    if (check != AccountStore::CodeCheck::Ok || !user)
        return codeFailure(check);
    // The reset token issued here is what reset-password takes; its default lifetime is 900
    // seconds.
    ctx.attemptsByEmail->reset(QStringLiteral("email:") + *email);
    return ApiReply::ok(
        QJsonObject{{"reset_token", ctx.accounts->issueResetToken(user->value("id").toLongLong())},
                    {"detail", "Code verified."}});
}

ApiReply resetPassword(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    // Capped at 200 characters before any lookup.
    const auto token = Fields::string(*body, "reset_token", 200, &err);
    if (!token)
        return err;
    const auto password = readPassword(*body, "new_password", &err);
    if (!password)
        return err;
    // A missing confirm_password reads as an empty string, which never equals a password of 8 or
    // more characters.
    if (body->value("confirm_password").toString() != *password)
        return ApiReply::error(400, QStringLiteral("The passwords do not match."));
    // Reached only after both password fields pass, so a rejected password never gets to
    // consumeResetToken.
    const auto userId = ctx.accounts->consumeResetToken(*token);
    if (!userId)
        return ApiReply::error(400, QStringLiteral("The reset link is invalid or has expired."));
    ctx.accounts->setPassword(*userId, PasswordHasher::hash(*password));
    // A new password ends every session that the old one opened.
    ctx.tokens->revokeAllForUser(*userId);
    qInfo() << "[auth] password reset for user" << *userId;
    return ApiReply::ok(QJsonObject{{"detail", "Your password has been reset."}});
}

// Unknown e-mail and wrong password share one 401 reply, and the inactive check comes only after
// the password matches, so unconfirmed status is shown only to someone who knows the password.
ApiReply login(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto email = readEmail(*body, &err);
    if (!email)
        return err;
    const auto pwValue = body->value("password");
    // Only presence and the 128 upper bound are checked here, not the 8-character minimum.
    if (!pwValue.isString() || pwValue.toString().isEmpty() ||
        pwValue.toString().size() > kMaxPassword)
        return ApiReply::error(400, QStringLiteral("password is required."));
    if (!allowAttempt(ctx, r, *email))
        return tooMany();
    const auto user = ctx.accounts->userByEmail(*email);
    if (!user ||
        !PasswordHasher::verify(pwValue.toString(), user->value("password_hash").toString())) {
        qInfo() << "[auth] sign-in refused";
        return ApiReply::error(401, QStringLiteral("Invalid e-mail or password."));
    }
    if (!JsonForms::flag(user->value("is_active")))
        return ApiReply::error(403,
                               QStringLiteral("Please confirm your e-mail with the code we sent."));
    // A good sign-in clears the failures counted against this e-mail.
    ctx.attemptsByEmail->reset(QStringLiteral("email:") + *email);
    qInfo() << "[auth] signed in user" << user->value("id").toLongLong();
    return signedIn(ctx, r, *user);
}

ApiReply refresh(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto token = body->value("refresh");
    if (!token.isString() || token.toString().isEmpty())
        return ApiReply::error(400, QStringLiteral("refresh is required."));
    // rotateRefresh yields the user id and a new refresh token, or nothing when the presented one
    // is refused, which answers 401; the access token takes the user's current workspace.
    const auto rotated = ctx.tokens->rotateRefresh(token.toString(), deviceName(r));
    if (!rotated)
        return ApiReply::error(401, QStringLiteral("Token is invalid or expired."));
    const auto user = ctx.accounts->userById(rotated->userId);
    return ApiReply::ok(
        QJsonObject{{"access", ctx.tokens->issueAccess(rotated->userId,
                                                       user->value("workspace_id").toLongLong())},
                    {"refresh", rotated->refresh}});
}

// Always answers "Signed out."; a token that is missing, empty or longer than 200 characters is
// simply not revoked.
ApiReply logout(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    const auto token = body->value("refresh");
    if (token.isString() && !token.toString().isEmpty() && token.toString().size() <= 200)
        ctx.tokens->revokeRefresh(token.toString());
    return ApiReply::ok(QJsonObject{{"detail", "Signed out."}});
}

ApiReply profile(ServiceContext& ctx, ApiRequest& r) {
    const auto user = ctx.accounts->userById(r.user.id);
    return ApiReply::ok(ctx.accounts->userJson(*user));
}

// Only first_name, last_name, phone and timezone are read; other keys are ignored and absent ones
// left unchanged. The name fields pass true then false as the last two Fields::string flags, phone
// and timezone the reverse. The reply is the profile re-read after the update.
ApiReply updateProfile(ServiceContext& ctx, ApiRequest& r) {
    ApiReply err;
    const auto body = r.jsonBody(&err);
    if (!body)
        return err;
    QJsonObject changes;
    for (const char* key : {"first_name", "last_name", "phone", "timezone"}) {
        if (!body->contains(QLatin1String(key)))
            continue;
        const bool nameField = QLatin1String(key).endsWith(QLatin1String("name"));
        const auto v = Fields::string(*body, key, 100, &err, nameField, !nameField);
        if (!v)
            return err;
        changes.insert(QLatin1String(key), *v);
    }
    ctx.accounts->updateProfile(r.user.id, changes);
    return profile(ctx, r);
}

} // namespace

namespace AuthApi {

// Handlers capture ctx by reference, so the ServiceContext must outlive the router. Public routes
// need no sign-in; the two profile routes are SignedIn, which is what lets profile use r.user.id.
void registerRoutes(HttpRouter& router, ServiceContext& ctx) {
    using A = HttpRouter::Access;
    // Wraps a free handler function into a router callback that supplies ctx.
    auto bind = [&ctx](ApiReply (*fn)(ServiceContext&, ApiRequest&)) {
        return [&ctx, fn](ApiRequest& r) { return fn(ctx, r); };
    };
    router.add("POST", "/api/v1/auth/signup/", A::Public, bind(signup));
    router.add("POST", "/api/v1/auth/signup/verify-otp/", A::Public, bind(verifySignup));
    router.add("POST", "/api/v1/auth/resend-otp/", A::Public, bind(resendCode));
    router.add("POST", "/api/v1/auth/forgot-password/", A::Public, bind(forgotPassword));
    router.add("POST", "/api/v1/auth/forgot-password/verify-otp/", A::Public,
               bind(verifyResetCode));
    router.add("POST", "/api/v1/auth/reset-password/", A::Public, bind(resetPassword));
    router.add("POST", "/api/v1/auth/login/", A::Public, bind(login));
    router.add("POST", "/api/v1/auth/token/refresh/", A::Public, bind(refresh));
    router.add("POST", "/api/v1/auth/logout/", A::Public, bind(logout));
    router.add("GET", "/api/v1/profile/", A::SignedIn, bind(profile));
    router.add("PATCH", "/api/v1/profile/", A::SignedIn, bind(updateProfile));
}

} // namespace AuthApi
