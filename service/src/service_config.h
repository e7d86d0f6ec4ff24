#pragma once

#include <QHostAddress>
#include <QString>

struct ServiceConfig {
    QString dataDir;
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 8765;
    QString tlsCertFile;
    QString tlsKeyFile;
    qint64 accessTtlSecs = 15 * 60;
    qint64 uploadLimitBytes = 2LL * 1024 * 1024 * 1024;
    QString mediaRoomUrl = QStringLiteral("ws://127.0.0.1:7880");
    QString mediaRoomApiKey = QStringLiteral("selvarin");
    // Sign-in and code attempts allowed per e-mail and per address in the window.
    int authAttemptsPerEmail = 10;
    int authAttemptsPerAddress = 50;
    qint64 authWindowSecs = 15 * 60;
};
