#pragma once

#include <QString>
#include <QTextStream>

struct ServiceContext;

// Fills a fresh data folder with a small demo workspace: colleagues, departments, groups and
// some history. A folder that already has it is left as it is.
namespace DemoSeeder {
inline const QString kSlug = QStringLiteral("demo");
bool seed(ServiceContext& ctx, const QString& password, QTextStream& out);
} // namespace DemoSeeder
