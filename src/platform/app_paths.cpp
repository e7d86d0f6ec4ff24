#include "platform/app_paths.h"

#include "core/log.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace selvarin {

namespace {

const QString kProduct = QStringLiteral("Selvarin");

QString envDir(const char* name) {
    const QString value = qEnvironmentVariable(name);
    // A relative path would depend on the folder the program was started from.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString firstUsable(const QStringList& candidates, const char* what) {
    for (const QString& dir : candidates) {
        if (dir.isEmpty())
            continue;
        if (AppPaths::isUsableDir(dir))
            return QDir::cleanPath(dir);
        qCWarning(lcPlatform).noquote() << "Folder not usable for the" << what << "folder:" << dir;
    }
    return {};
}

} // namespace

AppPaths AppPaths::detect() {
    QStringList local;
    if (const QString xdg = envDir("XDG_DATA_HOME"); !xdg.isEmpty())
        local << xdg + u'/' + kProduct;
    if (const QString home = envDir("HOME"); !home.isEmpty())
        local << home + QStringLiteral("/.local/share/") + kProduct;
    local << QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);

    // /tmp is shared by every user of the machine, where another user's signal
    // file could show our window or block ours; when TMPDIR does not name a
    // folder of its own, the per-user runtime folder comes first.
    QStringList temp;
    temp << envDir("TMPDIR");
    temp << envDir("XDG_RUNTIME_DIR");
    temp << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    temp << QStringLiteral("/tmp");
    return resolve(local, temp);
}

AppPaths AppPaths::resolve(const QStringList& localDataCandidates,
                           const QStringList& tempCandidates) {
    AppPaths paths;
    paths._localData = firstUsable(localDataCandidates, "local data");
    paths._temp = firstUsable(tempCandidates, "temp");
    return paths;
}

QString AppPaths::lockFilePath() const {
    return _localData.isEmpty() ? QString() : _localData + QStringLiteral("/instance.lock");
}

QString AppPaths::focusSignalPath() const {
    return _temp.isEmpty() ? QString() : _temp + QStringLiteral("/selvarin_focus.signal");
}

bool AppPaths::isUsableDir(const QString& dir) {
    if (!QDir().mkpath(dir))
        return false;
    QTemporaryFile probe(dir + QStringLiteral("/.probe-XXXXXX"));
    return probe.open();
}

} // namespace selvarin
