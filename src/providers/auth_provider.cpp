/*
 * Keeps the session state that AuthProvider exposes in step with authentication requests. Login,
 * signup and OTP verification all pass through runFrame. It raises the loading flag, clears the
 * last error, and turns the service future into a true or false result, with user text from
 * _extractError on failure. A reply that signs in goes through applySignIn, which sets the user
 * and subscription and starts the real-time link. tryAutoLogin shows the cached profile first,
 * then refreshes the token; unless the refresh expired, it fetches a fresh profile and stores a
 * reduced copy of it.
 */
#include "providers/auth_provider.h"

#include "core/json.h"
#include "core/log.h"
#include "services/api_error.h"
#include "services/auth_service.h"
#include "services/future_chain.h"
#include "services/realtime_link.h"
#include "services/storage_service.h"
#include "services/token_refresher.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace selvarin {

namespace {

// The plain text form of a JSON value: texts unquoted, numbers in their
// shortest form, lists as "[a, b]" and objects as "{key: value}".
QString plainText(const QJsonValue& value) {
    // Feeds _extractError, so a service error field that is not a string still becomes readable
    // text; lists and objects recurse into their items.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Whole numbers are printed through qint64; other doubles use 17 significant digits,
        // enough to read back the same double, so 0.1 prints as 0.10000000000000001.
        if (json::isInteger(value))
            return QString::number(qint64(value.toDouble()));
        return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue& item : value.toArray())
            parts.append(plainText(item));
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            parts.append(it.key() + QStringLiteral(": ") + plainText(it.value()));
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    // Null and undefined fall out of the switch and reach the literal text "null" below.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

// The reduced profile cached after a profile fetch at session restore.
QString reducedProfileJson(const User& user) {
    // Only these six fields are cached, and subscription is not among them. A restore from this
    // cache therefore fills _user but leaves _subscription empty until fetchProfile succeeds. A
    // missing avatar is written as JSON null, not omitted.
    const QJsonObject obj{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("first_name"), user.firstName},
        {QStringLiteral("last_name"), user.lastName},
        {QStringLiteral("avatar_url"),
         user.avatarUrl ? QJsonValue(*user.avatarUrl) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("is_company_admin"), user.isCompanyAdmin},
    };
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

} // namespace

AuthProvider::AuthProvider(AuthService& authService, StorageService& storage,
                           RealtimeLink& webSocket, TokenRefresher& refresher, QObject* parent)
    : QObject(parent), _authService(authService), _storage(storage), _webSocket(webSocket),
      _refresher(refresher) {}

bool AuthProvider::isLoggedIn() const {
    return _storage.isLoggedIn();
}

std::optional<qint64> AuthProvider::currentUserId() const {
    return _storage.userId();
}

// An invalid QVariant stands for no signed-in user.
QVariant AuthProvider::userValue() const {
    return _user ? QVariant::fromValue(*_user) : QVariant();
}

QVariant AuthProvider::subscriptionValue() const {
    return _subscription ? QVariant::fromValue(*_subscription) : QVariant();
}

// Each request runs in this order. First the loading flag goes on, the error is cleared and one
// changed signal is sent. Then the call starts. When it completes, loading goes off, the error is
// set on failure, a second changed signal is sent and the bool is delivered. A call that throws
// synchronously becomes a failed future, so it takes the same path.
QFuture<bool> AuthProvider::runFrame(const std::function<QFuture<void>()>& call) {
    _isLoading = true;
    _error.reset();
    emit changed();
    QFuture<void> running;
    try {
        running = call();
    } catch (...) {
        running = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // The result is added only after the state is updated and changed is emitted, so a caller
    // waiting on the bool already sees isLoading false and any error text.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    whenFinished(running, this, [this, promise](QFuture<void> finished) {
        _isLoading = false;
        bool ok = false;
        try {
            ok = succeeded(finished);
            // An empty exception pointer makes _extractError return "An unexpected error
            // occurred". That is the text used when succeeded reports failure without throwing.
            if (!ok)
                _error = _extractError({});
        } catch (...) {
            _error = _extractError(std::current_exception());
        }
        emit changed();
        promise->addResult(ok);
        promise->finish();
    });
    return promise->future();
}

// A response without "user" still yields a User parsed from an empty object. A response without
// "subscription" clears any earlier one. The link connects only after both are set.
void AuthProvider::applySignIn(const QJsonObject& response) {
    _user =
        User::fromJson(json::optObject(response, QStringLiteral("user")).value_or(QJsonObject()));
    const auto subscription = json::optObject(response, QStringLiteral("subscription"));
    _subscription =
        subscription ? std::optional(SubscriptionInfo::fromJson(*subscription)) : std::nullopt;
    _webSocket.connect();
}

QFuture<bool> AuthProvider::login(const QString& email, const QString& password) {
    return runFrame([=, this] {
        return chain<void>(_authService.login(email, password), this,
                           [this](const QJsonObject& response) { applySignIn(response); });
    });
}

QFuture<bool> AuthProvider::signup(const QString& companyName, const QString& email,
                                   const QString& firstName, const QString& lastName,
                                   const QString& password, const QString& slug) {
    return runFrame([=, this] {
        // The empty continuation only waits for success: signup sets no user and starts no link,
        // so the session begins later with verifySignupOtp.
        return chain<void>(
            _authService.signup(companyName, email, firstName, lastName, password, slug), this,
            [](const QJsonObject&) {});
    });
}

QFuture<bool> AuthProvider::verifySignupOtp(const QString& email, const QString& otp) {
    return runFrame([=, this] {
        return chain<void>(_authService.verifySignupOtp(email, otp), this,
                           [this](const QJsonObject& response) {
                               // The OTP reply signs in only when "user" is present and not null.
                               // Without it, the request still counts as a success but no session
                               // starts.
                               if (!json::isNullish(response, QStringLiteral("user")))
                                   applySignIn(response);
                           });
    });
}

QFuture<bool> AuthProvider::tryAutoLogin() {
    // Without a stored session, this answers false at once and touches neither the cache nor the
    // token.
    if (!_storage.isLoggedIn())
        return QtFuture::makeReadyFuture(false);

    if (const auto cached = _storage.userData()) {
        try {
            // A cached text that does not parse to an object is skipped silently, and _user keeps
            // whatever it held.
            if (const auto obj = json::parseObject(cached->toUtf8())) {
                _user = User::fromJson(*obj);
                emit changed();
            }
        } catch (const std::exception&) {
            // A damaged cache only means no profile until the service sends one.
        }
    }

    // Every refresh outcome other than expired keeps the session and answers true. fetchProfile is
    // not awaited, so the future is true before the fresh profile arrives.
    return chain<bool>(_refresher.refreshAccessToken(), this, [this](RefreshResult result) {
        if (result != RefreshResult::expired) {
            _webSocket.connect();
            fetchProfile();
            emit changed();
            return true;
        }
        qCDebug(lcAuth).noquote().nospace()
            << "Auto-login: refresh token expired, clearing session";
        // Storage is cleared before the user is dropped, so observers of changed find isLoggedIn
        // already false.
        _storage.clear();
        _user.reset();
        emit changed();
        return false;
    });
}

void AuthProvider::fetchProfile() {
    whenFinished(_authService.getProfile(), this, [this](QFuture<User> finished) {
        try {
            if (!succeeded(finished))
                return;
            const User user = finished.result();
            // Signed out while the profile was on its way: nothing to show it for.
            if (!_storage.isLoggedIn())
                return;
            // _subscription is taken from the profile and replaces the one from sign-in; it is
            // empty if the profile carries none.
            _user = user;
            _subscription = user.subscription;
            _storage.saveUserData(reducedProfileJson(user));
            emit changed();
        } catch (const std::exception& e) {
            qCDebug(lcAuth).noquote().nospace()
                << "Auto-login: profile fetch failed (using cached): " << e.what();
        } catch (...) {
            qCDebug(lcAuth).noquote().nospace()
                << "Auto-login: profile fetch failed (using cached): unknown error";
        }
    });
}

QFuture<void> AuthProvider::logout() {
    // The link is stopped before the service call, so no real-time frames are handled during
    // sign-out.
    _webSocket.disconnect();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The finished future is ignored: success and failure of the service call end the local
    // session the same way.
    whenFinished(_authService.logout(), this, [this, promise](QFuture<void>) {
        // Signing out never fails: the local session ends regardless.
        _storage.clear();
        _user.reset();
        _subscription.reset();
        emit changed();
        promise->finish();
    });
    return promise->future();
}

// Unlike logout, this makes no service call and does not clear storage. isLoggedIn reads storage,
// so it stays true unless the caller has already cleared it.
void AuthProvider::forceLogout() {
    _webSocket.disconnect();
    _user.reset();
    _subscription.reset();
    emit changed();
}

// An ApiError with a JSON object body yields the first of "detail", "error" and "message" that is
// present and not null, rendered by plainText; {"detail": ["a", "b"]} gives "[a, b]". Any other
// ApiError yields the retry text. Another std::exception yields its what() with every "Exception:
// " removed. Anything else yields the final text.
QString AuthProvider::_extractError(const std::exception_ptr& error) {
    try {
        // With an empty pointer nothing is rethrown, so the function falls through to the
        // unexpected-error text.
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.hasResponse() && e.body().isObject()) {
            const QJsonObject body = e.body().toObject();
            for (const char* key : {"detail", "error", "message"}) {
                const QJsonValue value = body.value(QLatin1String(key));
                if (!value.isNull() && !value.isUndefined())
                    return plainText(value);
            }
        }
        return QStringLiteral("Request failed. Please try again.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()).remove(QStringLiteral("Exception: "));
    } catch (...) {
    }
    return QStringLiteral("An unexpected error occurred");
}

} // namespace selvarin
