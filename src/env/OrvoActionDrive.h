#pragma once

#include <QString>

// The drive the calling thread's action is bound to. A path below the drive's mount point is
// reached through the folder of the action's handle on the drive instead ("/proc/self/fd/N"),
// so that what the action reads and writes stays on the drive it began on when another is
// mounted at the same place meanwhile. Paths of other folders, and every path on a thread
// without a bound action, are reached as they are.
class OrvoActionDrive
{
public:
    OrvoActionDrive() = delete;

    static QString reach(const QString &path);
    // The path as it is named below the mount point: the inverse of reach.
    static QString mounted(const QString &path);
    // Binds the calling thread's action to the drive at mountPath, reached through handleFolder;
    // empty texts unbind it.
    static void bind(const QString &mountPath, const QString &handleFolder);
};
