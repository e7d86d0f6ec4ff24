#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <optional>

namespace selvarin {

class PreferencesStore;
class SecretProtector;

// What the program remembers on this computer: the session tokens (stored only
// in protected form), the signed-in user's id and cached profile, and pins.
class StorageService {
public:
    StorageService(PreferencesStore& prefs, SecretProtector& protector);

    // Loads the store and the session tokens, migrating older entries. Must
    // finish before anything else uses the service.
    QFuture<void> init();

    void saveTokens(const QString& access, const QString& refresh);
    std::optional<QString> accessToken() const { return _accessToken; }
    std::optional<QString> refreshToken() const { return _refreshToken; }
    bool isLoggedIn() const { return _refreshToken && !_refreshToken->isEmpty(); }

    std::optional<qint64> userId() const;
    void saveUserId(qint64 id);
    std::optional<QString> userData() const;
    void saveUserData(const QString& json);

    QList<qint64> pinnedUserIds() const;
    void setPinnedUserIds(const QList<qint64>& ids);
    bool pinsInitialized() const;
    void setPinsInitialized();

    // Ends the stored session; pins, the outbox and window preferences stay.
    void clear();

    PreferencesStore& prefs() { return _prefs; }

private:
    void loadTokens();
    void writeRefreshEncrypted(const QString& token);
    void writeAccessEncrypted(const QString& token);
    std::optional<QString> readEncrypted(const QString& stored);
    static std::optional<QString> unb64Plain(const QString& stored);

    PreferencesStore& _prefs;
    SecretProtector& _protector;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
};

} // namespace selvarin
