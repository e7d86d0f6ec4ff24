#pragma once

#include <QJsonObject>
#include <QString>

namespace selvarin::cli {

// Where the command line writes: one compact JSON object per line on stdout
// for scripts, and plain reasons on stderr for people. Every line is flushed
// at once, so a script reading a long-running command sees events as they
// happen.
class CliOutput {
public:
    static void line(const QJsonObject& object);
    static void error(const QString& reason);
    static void text(const QString& text);
};

} // namespace selvarin::cli
