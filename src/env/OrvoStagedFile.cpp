#include "env/OrvoStagedFile.h"

#include "env/OrvoEnvLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace {

QMutex g_replaceHookMutex;
OrvoStagedFile::ReplaceHook g_replaceHook;

QString stagingName(const QFileInfo &target)
{
    return QStringLiteral(".%1.%2.part").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128));
}

// Every name stagingName gives the file, and only those: the whole name matches, so that a line
// end after it (which "$" would let through) makes it another name.
QRegularExpression stagingNames(const QFileInfo &target)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.%1\\.[0-9a-f]{32}\\.part").arg(QRegularExpression::escape(target.fileName()))));
}

bool replace(const QString &staged, const QString &path)
{
    OrvoStagedFile::ReplaceHook hook;
    {
        const QMutexLocker lock(&g_replaceHookMutex);
        hook = g_replaceHook;
    }
    if (hook)
        hook(staged, path);
    return std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0;
}

// Writes the staging file as a new file, whole and onto the disk, or removes it; on failure error
// says why. It is a stage already, so it is written in place: a QSaveFile would stage it once
// more, under its name and six random letters, a name a user's file ("<name>.part.backup") can
// have too, which the removal of what killed writes left could not tell from its own.
bool stage(const QString &staged, const OrvoStagedFile::Writer &write, QString &error)
{
    QFile file(staged);
    // A name taken meanwhile is no one's to write over or to remove.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = file.errorString();
        return false;
    }
    const bool filled = write(file);
    const bool flushed = filled && file.flush();
    const bool synced = flushed && ::fsync(file.handle()) == 0;
    if (synced)
        return true;
    if (flushed)
        error = QString::fromLocal8Bit(::strerror(errno));
    else
        error =
            file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the content was not written");
    file.close();
    QFile::remove(staged);
    return false;
}

} // namespace

bool OrvoStagedFile::save(const QString &path, const Writer &write, QString &error)
{
    const QFileInfo target(path);
    // A file kept read-only stays as it is, as QSaveFile leaves it.
    if (target.exists() && !target.isWritable()) {
        error = QStringLiteral("the file is not writable");
        return false;
    }
    removeLeftBehind(path);
    const QString staged = target.dir().filePath(stagingName(target));
    if (!stage(staged, write, error))
        return false;
    // The new file keeps the permissions of the one it replaces, as QSaveFile's does.
    if (target.exists())
        QFile::setPermissions(staged, target.permissions());
    if (replace(staged, path))
        return true;
    error = QStringLiteral("the new file was not put in place: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
    QFile::remove(staged);
    return false;
}

void OrvoStagedFile::removeLeftBehind(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression ours = stagingNames(target);
    const QDir folder = target.dir();
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!ours.match(name).hasMatch())
            continue;
        if (QFile::remove(folder.filePath(name)))
            qCInfo(lcOrvoEnv) << "removed what an unfinished write of" << path << "left:" << name;
        else
            qCWarning(lcOrvoEnv) << "can not remove what an unfinished write of" << path << "left:" << name;
    }
}

void OrvoStagedFile::setReplaceHook(ReplaceHook hook)
{
    const QMutexLocker lock(&g_replaceHookMutex);
    g_replaceHook = std::move(hook);
}
