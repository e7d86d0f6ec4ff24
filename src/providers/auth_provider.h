#pragma once

#include "models/user.h"

#include <QFuture>
#include <QObject>
#include <QVariant>
#include <exception>
#include <functional>
#include <optional>

namespace selvarin {

class AuthService;
class RealtimeLink;
class StorageService;
class TokenRefresher;

// The observable state of the user's session: who is signed in, whether an
// authentication request runs, and the text of the last failure. It starts the
// real-time link with a session and stops it at the end of one.
class AuthProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QVariant user READ userValue NOTIFY changed)
    Q_PROPERTY(QVariant subscription READ subscriptionValue NOTIFY changed)
    Q_PROPERTY(qint64 currentUserId READ currentUserIdValue NOTIFY changed)

public:
    AuthProvider(AuthService& authService, StorageService& storage, RealtimeLink& webSocket,
                 TokenRefresher& refresher, QObject* parent = nullptr);

    // Derived from the stored session, not from `user`.
    bool isLoggedIn() const;
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<User>& user() const { return _user; }
    const std::optional<SubscriptionInfo>& subscription() const { return _subscription; }
    std::optional<qint64> currentUserId() const;

    QFuture<bool> login(const QString& email, const QString& password);
    QFuture<bool> signup(const QString& companyName, const QString& email, const QString& firstName,
                         const QString& lastName, const QString& password, const QString& slug);
    QFuture<bool> verifySignupOtp(const QString& email, const QString& otp);
    // Restores a stored session: the cached profile at once, then a token
    // refresh; true unless there is no session or the service refused it.
    QFuture<bool> tryAutoLogin();
    QFuture<void> logout();
    // Drops the session state after the stored session was already cleared.
    void forceLogout();

    // User text for a failed request.
    static QString _extractError(const std::exception_ptr& error);

signals:
    void changed();

private:
    QFuture<bool> runFrame(const std::function<QFuture<void>()>& call);
    void applySignIn(const QJsonObject& response);
    void fetchProfile();

    QString errorText() const { return _error.value_or(QString()); }
    QVariant userValue() const;
    QVariant subscriptionValue() const;
    qint64 currentUserIdValue() const { return currentUserId().value_or(0); }

    AuthService& _authService;
    StorageService& _storage;
    RealtimeLink& _webSocket;
    TokenRefresher& _refresher;
    std::optional<User> _user;
    std::optional<SubscriptionInfo> _subscription;
    bool _isLoading = false;
    std::optional<QString> _error;
};

} // namespace selvarin
