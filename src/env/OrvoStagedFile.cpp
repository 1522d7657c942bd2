#include "env/OrvoStagedFile.h"

#include "env/OrvoEnvLogging.h"
#include "env/OrvoSaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

QMutex g_replaceHookMutex;
OrvoStagedFile::ReplaceHook g_replaceHook;

QString stagingName(const QFileInfo &target)
{
    return QStringLiteral(".%1.%2.part").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128));
}

// Every name stagingName gives the file, and only those; on a file system without unnamed files
// QSaveFile stages the staging file itself under its name and a suffix of six letters or digits.
QRegularExpression stagingNames(const QFileInfo &target)
{
    return QRegularExpression(QStringLiteral("^\\.%1\\.[0-9a-f]{32}\\.part(\\.[A-Za-z0-9]{6})?$")
                                  .arg(QRegularExpression::escape(target.fileName())));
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

// Writes the staging file whole through a QSaveFile, which takes back what it wrote unless every
// byte reached the disk; on failure error says why.
bool stage(const QString &staged, const OrvoStagedFile::Writer &write, QString &error)
{
    QSaveFile file(staged);
    if (file.open(QIODevice::WriteOnly) && write(file) && commitSaveFile(file))
        return true;
    error = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the content was not written");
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
