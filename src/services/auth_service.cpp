/*
 * Maps the authentication endpoints of the REST client to the values their callers need. Sign-in
 * answers, and code-verified sign-up answers that carry a token, go through storeSignIn. It checks
 * the whole answer before saving tokens, user id and profile into StorageService. Every call
 * except logout goes through ApiService and a chain continuation, so an error thrown there fails
 * the returned future. logout skips ApiService, uses a lazily built plain client with short
 * limits, and always clears the stored session.
 */
#include "services/auth_service.h"

#include "config/api_config.h"
#include "core/json.h"
#include "core/log.h"
#include "services/api_service.h"
#include "services/future_chain.h"
#include "services/storage_service.h"
#include "utils/device_headers.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPromise>
#include <stdexcept>

namespace selvarin {

namespace {

// Every answer of the wrong shape ends here, and the message is worded so it can be shown to the
// user.
[[noreturn]] void unexpectedAnswer() {
    throw std::runtime_error("The service sent an unexpected answer. Please try again.");
}

// A list, text or null body is refused here instead of being read as an empty object.
QJsonObject objectOf(const ApiResponse& response) {
    if (!response.data.isObject())
        unexpectedAnswer();
    return response.data.toObject();
}

} // namespace

AuthService::AuthService(ApiService& api, StorageService& storage, Clock& clock, QObject* parent)
    : QObject(parent), _api(api), _storage(storage), _clock(clock) {}

AuthService::~AuthService() = default;

QFuture<QJsonObject> AuthService::login(const QString& email, const QString& password) {
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password}};
    // The continuation runs only on success, and storeSignIn throws before returning, so a
    // malformed sign-in answer fails the future and nothing is stored.
    return chain<QJsonObject>(_api.post(ApiConfig::endpoint(QStringLiteral("/auth/login/")), body),
                              this, [this](const ApiResponse& response) {
                                  const QJsonObject answer = objectOf(response);
                                  storeSignIn(answer);
                                  return answer;
                              });
}

QFuture<QJsonObject> AuthService::signup(const QString& companyName, const QString& email,
                                         const QString& firstName, const QString& lastName,
                                         const QString& password, const QString& slug) {
    const QJsonObject body{{QStringLiteral("company_name"), companyName},
                           {QStringLiteral("slug"), slug},
                           {QStringLiteral("first_name"), firstName},
                           {QStringLiteral("last_name"), lastName},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("password"), password}};
    // Unlike login, this answer is not checked: a body that is not an object yields an empty
    // object, and nothing is stored.
    return chain<QJsonObject>(_api.post(ApiConfig::endpoint(QStringLiteral("/auth/signup/")), body),
                              this, [](const ApiResponse& response) { return response.object(); });
}

QFuture<QJsonObject> AuthService::verifySignupOtp(const QString& email, const QString& otp) {
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("otp"), otp}};
    return chain<QJsonObject>(
        _api.post(ApiConfig::endpoint(QStringLiteral("/auth/signup/verify-otp/")), body), this,
        [this](const ApiResponse& response) {
            const QJsonObject answer = objectOf(response);
            // An answer without an access value (json::isNullish true) is handed back unstored.
            // One that has it must pass every check in storeSignIn, or the future fails.
            if (!json::isNullish(answer, QStringLiteral("access")))
                storeSignIn(answer);
            return answer;
        });
}

QFuture<void> AuthService::resendOtp(const QString& email, const QString& purpose) {
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("purpose"), purpose}};
    // The answer body is ignored; only success or an ApiError reaches the caller.
    return chain<void>(_api.post(ApiConfig::endpoint(QStringLiteral("/auth/resend-otp/")), body),
                       this, [](const ApiResponse&) {});
}

QFuture<void> AuthService::forgotPassword(const QString& email) {
    const QJsonObject body{{QStringLiteral("email"), email}};
    return chain<void>(
        _api.post(ApiConfig::endpoint(QStringLiteral("/auth/forgot-password/")), body), this,
        [](const ApiResponse&) {});
}

QFuture<QString> AuthService::verifyForgotPasswordOtp(const QString& email, const QString& otp) {
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("otp"), otp}};
    return chain<QString>(
        _api.post(ApiConfig::endpoint(QStringLiteral("/auth/forgot-password/verify-otp/")), body),
        this, [](const ApiResponse& response) {
            // A missing key or a value that is not a string (a number, null) is refused rather
            // than handed on as an empty token.
            const QJsonValue token = objectOf(response).value(QStringLiteral("reset_token"));
            if (!token.isString())
                unexpectedAnswer();
            return token.toString();
        });
}

QFuture<void> AuthService::resetPassword(const QString& resetToken, const QString& newPassword,
                                         const QString& confirmPassword) {
    const QJsonObject body{{QStringLiteral("reset_token"), resetToken},
                           {QStringLiteral("new_password"), newPassword},
                           {QStringLiteral("confirm_password"), confirmPassword}};
    return chain<void>(
        _api.post(ApiConfig::endpoint(QStringLiteral("/auth/reset-password/")), body), this,
        [](const ApiResponse&) {});
}

QFuture<User> AuthService::getProfile() {
    // The profile must be an object; User::fromJson's own checks then apply.
    return chain<User>(
        _api.get(ApiConfig::endpoint(QStringLiteral("/profile/"))), this,
        [](const ApiResponse& response) { return User::fromJson(objectOf(response)); });
}

void AuthService::storeSignIn(const QJsonObject& response) {
    // Everything is checked before anything is stored, so that a malformed
    // answer never leaves half a session behind.
    const QJsonValue access = response.value(QStringLiteral("access"));
    const QJsonValue refresh = response.value(QStringLiteral("refresh"));
    const QJsonValue user = response.value(QStringLiteral("user"));
    // An empty token string counts as missing, just as a token that is not a string does, and the
    // user must be an object.
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString() ||
        refresh.toString().isEmpty() || !user.isObject())
        unexpectedAnswer();
    const QJsonObject userObject = user.toObject();
    const auto id = json::optInteger(userObject, QStringLiteral("id"));
    if (!id)
        unexpectedAnswer();
    (void)User::fromJson(userObject);
    // The user, subscription and company are decoded only for their checks, and the results are
    // dropped. Any error they raise therefore comes before the first save. Subscription and
    // company are optional and are not saved here.
    if (const auto subscription = json::optObject(response, QStringLiteral("subscription")))
        (void)SubscriptionInfo::fromJson(*subscription);
    if (const auto company = json::optObject(response, QStringLiteral("company")))
        (void)CompanyInfo::fromJson(*company);

    _storage.saveTokens(access.toString(), refresh.toString());
    _storage.saveUserId(*id);
    // The user is saved as compact JSON text re-encoded from the parsed object, after the tokens
    // and the id.
    _storage.saveUserData(
        QString::fromUtf8(QJsonDocument(userObject).toJson(QJsonDocument::Compact)));
}

QNetworkAccessManager& AuthService::plainClient() {
    // Built on the first sign-out that has a refresh token, and owned by this service, so later
    // sign-outs reuse the same client.
    if (!_plainClient)
        _plainClient = std::make_unique<QNetworkAccessManager>();
    return *_plainClient;
}

QFuture<void> AuthService::logout() {
    // The promise is shared so that the copies held by endLocally keep it alive until the
    // exchange's callback runs, after logout has returned.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    // This lambda captures this, so the service must outlive a pending sign-out: the callback
    // clears _storage through it.
    auto endLocally = [this, promise] {
        _storage.clear();
        promise->finish();
    };

    const QString refresh = _storage.refreshToken().value_or(QString());
    // With no refresh token there is nothing to send, so the session is cleared at once and the
    // returned future is already finished.
    if (refresh.isEmpty()) {
        endLocally();
        return future;
    }
    // A plain client: no renewal or retry on the way out, and short limits so
    // that signing out never hangs on an unreachable service.
    QNetworkRequest request(QUrl(ApiConfig::endpoint(QStringLiteral("/auth/logout/"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : deviceHeaders())
        request.setRawHeader(name, value);
    const QString access = _storage.accessToken().value_or(QString());
    // The access token is optional; without it the request still goes out, with the refresh token
    // in the body.
    if (!access.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + access.toUtf8());
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh"), refresh}})
                                .toJson(QJsonDocument::Compact);
    HttpExchange::Options options;
    options.timeouts = _logoutTimeouts;
    // Caps the answer at 1 MiB; its content is never read.
    options.maxBodyBytes = 1024 * 1024;
    HttpExchange::start(plainClient(), _clock, request, QByteArrayLiteral("POST"), body, options,
                        [endLocally](HttpExchange::Result result) {
                            // Only the error's kind is logged, not its message. Success and
                            // failure both end by clearing the session.
                            if (result.error)
                                qCDebug(lcAuth).noquote().nospace()
                                    << "Logout call failed (ignored): "
                                    << ApiError::kindName(result.error->kind());
                            endLocally();
                        });
    return future;
}

} // namespace selvarin
