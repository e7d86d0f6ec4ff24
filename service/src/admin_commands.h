#pragma once

#include <QString>
#include <QTextStream>

struct ServiceContext;

// Operator commands that change a data folder directly, with or without a running service.
namespace AdminCommands {
bool postAlert(ServiceContext& ctx, const QString& workspaceSlug, const QString& title,
               const QString& body, QTextStream& out);

struct VersionAnswer {
    QString platform = QStringLiteral("windows");
    qint64 build = 0;
    QString version;
    QString downloadUrl;
    bool force = false;
    QString notes;
    qint64 fileSize = 0;
};
bool setVersion(ServiceContext& ctx, const VersionAnswer& v, QTextStream& out);
} // namespace AdminCommands
