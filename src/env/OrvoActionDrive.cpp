/*
 * Translates paths between a drive's mount point and the folder of the action's handle. A
 * per-thread binding lets each thread's action keep its own pair.
 */
#include "env/OrvoActionDrive.h"

namespace {

struct Binding
{
    QString mountPath;
    QString handleFolder;
};

thread_local Binding t_binding;

// Whether path is the folder or lies below it.
bool below(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || !path.startsWith(folder))
        return false;
    // Example: folder "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not "/mnt/ab". A folder that
    // already ends in "/" needs no separator check.
    return path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/') ||
           folder.endsWith(QLatin1Char('/'));
}

QString replacedPrefix(const QString &path, const QString &from, const QString &to)
{
    return below(path, from) ? to + path.mid(from.size()) : path;
}

} // namespace

QString OrvoActionDrive::reach(const QString &path)
{
    return replacedPrefix(path, t_binding.mountPath, t_binding.handleFolder);
}

QString OrvoActionDrive::mounted(const QString &path)
{
    return replacedPrefix(path, t_binding.handleFolder, t_binding.mountPath);
}

void OrvoActionDrive::bind(const QString &mountPath, const QString &handleFolder)
{
    t_binding = Binding{mountPath, handleFolder};
}
