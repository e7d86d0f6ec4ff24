#pragma once

#include <QString>

// Every preference key of the program, with the kind it is stored as.
namespace selvarin::prefkeys {
inline const QString refreshTokenEnc = QStringLiteral("refresh_token_enc"); // text
inline const QString refreshTokenLegacy = QStringLiteral("refresh_token");  // text, read-only
inline const QString accessToken = QStringLiteral("access_token");          // text
inline const QString userId = QStringLiteral("user_id");                    // integer
inline const QString userData = QStringLiteral("user_data");                // text (JSON)
inline const QString pinnedUserIds = QStringLiteral("pinned_user_ids");     // list of texts
inline const QString pinsInitialized = QStringLiteral("pins_initialized");  // boolean
inline const QString outbox = QStringLiteral("outbox_v1");
// The user whose messages the outbox holds, so that they never leave under
// another user's session.
inline const QString outboxOwner = QStringLiteral("outbox_owner"); // int
                  // text (JSON)
inline const QString autoStart = QStringLiteral("auto_start");              // boolean, true
inline const QString closeToTray = QStringLiteral("close_to_tray");         // boolean, true
inline const QString notificationsEnabled = QStringLiteral("notifications_enabled"); // boolean
inline const QString darkTitleBar = QStringLiteral("dark_title_bar"); // boolean, true
} // namespace selvarin::prefkeys
