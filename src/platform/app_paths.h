#pragma once

#include <QString>
#include <QStringList>

namespace selvarin {

// The per-user folders start-up relies on: the local data folder that holds the
// instance lock, and the temp folder where a second launch leaves its focus signal.
// Each is the first usable entry of a list of candidates, so an unset or
// unwritable environment variable falls back to the standard per-user folder.
class AppPaths {
public:
    // Candidates from the environment and QStandardPaths, in order of preference.
    static AppPaths detect();
    // The first folder of each list that exists or can be made and accepts a file.
    static AppPaths resolve(const QStringList& localDataCandidates,
                            const QStringList& tempCandidates);

    // Empty when no candidate could be used.
    const QString& localDataDir() const { return _localData; }
    const QString& tempDir() const { return _temp; }

    QString lockFilePath() const;
    QString focusSignalPath() const;

    // Makes `dir` (with missing parents) and checks that a file can be created in it.
    static bool isUsableDir(const QString& dir);

private:
    QString _localData;
    QString _temp;
};

} // namespace selvarin
