#pragma once

// Where the station keeps its files. Production asks the platform; tests point it elsewhere.

#include <QString>

namespace station {

class AppPaths
{
public:
    // The per-user application-support folder (databases live below it).
    static QString applicationSupportDir();
    // The per-user configuration folder (preferences, settings, keys), kept apart from the data.
    static QString configDir();
    // Replaces both folders, for tests and for a second station on one machine.
    static void overrideDirs(const QString &supportDir, const QString &configDir);
    static void clearOverride();

    // Makes the folder, and any missing parent, open to this user only (0700); an existing
    // folder of this user is tightened to 0700, one of another user is left as it is. False
    // when the folder cannot be made.
    static bool makePrivateDir(const QString &path);
    // Tightens an existing file of this user to 0600; a missing file, a link or a file of
    // another user is left as it is.
    static void tightenPrivateFile(const QString &path);
    // makePrivateDir, then every file of this user directly in the folder tightened to 0600.
    static bool makePrivateFolderOfFiles(const QString &path);

    // What stands at a path the station keeps for this user alone, looked at without following
    // a link.
    enum class FileState { absent, fine, link, notPlainFile, otherUser };
    static FileState privateFileState(const QString &path);
};

} // namespace station
