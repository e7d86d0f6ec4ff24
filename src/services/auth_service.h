#pragma once

#include "core/clock.h"
#include "models/user.h"
#include "services/http_exchange.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <memory>

class QNetworkAccessManager;

namespace selvarin {

class ApiService;
class StorageService;

// The authentication calls: sign-in, sign-up with the e-mailed code, password
// reset, profile and sign-out. A successful sign-in stores the tokens, the
// user id and the profile. Every call but logout fails its future with the
// REST client's ApiError, or with std::runtime_error when the service's answer
// is not what it must be.
class AuthService : public QObject {
    Q_OBJECT
public:
    AuthService(ApiService& api, StorageService& storage, Clock& clock, QObject* parent = nullptr);
    ~AuthService() override;

    // The whole answer: "access", "refresh", "user", maybe "company" and "subscription".
    QFuture<QJsonObject> login(const QString& email, const QString& password);
    QFuture<QJsonObject> signup(const QString& companyName, const QString& email,
                                const QString& firstName, const QString& lastName,
                                const QString& password, const QString& slug);
    // Stored like a sign-in when the answer holds "access".
    QFuture<QJsonObject> verifySignupOtp(const QString& email, const QString& otp);
    // `purpose` is "signup" or "password_reset".
    QFuture<void> resendOtp(const QString& email, const QString& purpose);
    QFuture<void> forgotPassword(const QString& email);
    // The reset token.
    QFuture<QString> verifyForgotPasswordOtp(const QString& email, const QString& otp);
    QFuture<void> resetPassword(const QString& resetToken, const QString& newPassword,
                                const QString& confirmPassword);
    QFuture<User> getProfile();

    // Tells the service (best effort, within its own 5 s limits) and always
    // clears the stored session. Never fails.
    QFuture<void> logout();

    // The plain sign-out client's limits (5 s); tests shorten them.
    void setLogoutTimeouts(const HttpTimeouts& timeouts) { _logoutTimeouts = timeouts; }

private:
    void storeSignIn(const QJsonObject& response);
    QNetworkAccessManager& plainClient();

    ApiService& _api;
    StorageService& _storage;
    Clock& _clock;
    HttpTimeouts _logoutTimeouts{Millis(5000), Millis(5000), Millis(5000)};
    std::unique_ptr<QNetworkAccessManager> _plainClient;
};

} // namespace selvarin
