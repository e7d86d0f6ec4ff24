/*
 * Writes, removes and detects an XDG autostart desktop entry. setup only stores the name, program
 * and arguments. enable builds the Exec value from them with execLine, which quotes each argument
 * by Desktop Entry rules and then escapes the whole value, and it writes the entry atomically.
 * disable and isEnabled look only at whether the file exists.
 */
#include "platform/linux/xdg_autostart.h"

#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace selvarin {

namespace {

// Characters that make an Exec argument need quotes (Desktop Entry rules).
bool needsQuotes(const QString& arg) {
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    // An empty argument is quoted so that it still counts as one argument, written as "".
    if (arg.isEmpty())
        return true;
    for (QChar c : arg)
        if (reserved.contains(c))
            return true;
    return false;
}

QString quoteArgument(const QString& arg) {
    QString out = arg;
    // Doubling % comes first and applies whether or not quotes follow, so 50% becomes 50%% without
    // quotes.
    out.replace(u'%', QStringLiteral("%%")); // % starts a field code
    if (!needsQuotes(arg))
        return out;
    QString quoted;
    for (QChar c : out) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return u'"' + quoted + u'"';
}

} // namespace

XdgAutostart::XdgAutostart(QString configDir) : _configDir(std::move(configDir)) {
    if (_configDir.isEmpty())
        _configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void XdgAutostart::setup(const QString& appName, const QString& executablePath,
                         const QStringList& arguments) {
    _appName = appName;
    _executable = executablePath;
    _arguments = arguments;
}

QString XdgAutostart::entryPath() const {
    return _configDir + QStringLiteral("/autostart/selvarin.desktop");
}

std::optional<QString> XdgAutostart::execLine(const QString& program,
                                              const QStringList& arguments) {
    QStringList parts;
    // The program itself goes through the same quoting as its arguments, and a single line break
    // anywhere rejects the whole line.
    for (const QString& arg : QStringList{program} + arguments) {
        if (arg.contains(u'\n') || arg.contains(u'\r'))
            return std::nullopt;
        parts << quoteArgument(arg);
    }
    // The value itself is a desktop-entry string, where a backslash is written twice.
    return parts.join(u' ').replace(u'\\', QStringLiteral("\\\\"));
}

bool XdgAutostart::enable() {
    if (_executable.isEmpty() || _configDir.isEmpty()) {
        qCWarning(lcPlatform) << "Autostart enable failed: not set up";
        return false;
    }
    const std::optional<QString> exec = execLine(_executable, _arguments);
    if (!exec) {
        qCWarning(lcPlatform) << "Autostart enable failed: the program path cannot be written "
                                 "into a desktop entry";
        return false;
    }
    QString name = _appName;
    // Removing line breaks keeps the name from starting a new key in the entry.
    name.remove(u'\n').remove(u'\r');
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(name, *exec);
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCWarning(lcPlatform).noquote()
            << "Autostart enable failed: cannot create" << QFileInfo(path).absolutePath();
        return false;
    }
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed write leaves
    // any earlier entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcPlatform).noquote() << "Autostart enable failed:" << file.errorString();
        return false;
    }
    return true;
}

bool XdgAutostart::disable() {
    QFile file(entryPath());
    // A missing entry counts as already disabled.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        qCWarning(lcPlatform).noquote() << "Autostart disable failed:" << file.errorString();
        return false;
    }
    return true;
}

bool XdgAutostart::isEnabled() const {
    return QFile::exists(entryPath());
}

} // namespace selvarin
