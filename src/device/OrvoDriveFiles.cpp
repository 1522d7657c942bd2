#include "device/OrvoDriveFiles.h"

#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDrive.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoTestHook.h"
#include "env/OrvoUtility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

OrvoTestHook<OrvoDriveFiles::RemoveStep> g_removeStep;

bool removeOnce(const QString &path)
{
    const OrvoDriveFiles::RemoveStep step = g_removeStep.get();
    return step ? step(path) : QFile::remove(path);
}

// Two files of equal size whose modification times lie within the copy tolerance.
bool isSameCopy(const QFileInfo &source, const QString &target)
{
    const QFileInfo existing(target);
    if (!existing.isFile())
        return false;
    const qint64 apart = qAbs(source.lastModified().secsTo(existing.lastModified()));
    return apart <= OrvoDriveFiles::kSameCopySeconds && source.size() == existing.size();
}

} // namespace

void OrvoDriveFiles::setRemoveStep(RemoveStep step)
{
    g_removeStep.set(std::move(step));
}

bool OrvoDriveFiles::removeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
        if (removeOnce(path))
            return true;
        removeReadOnlyAttribute(path);
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "remove file failed: " << path;
    return false;
}

// The owner gets read and write rights back; the other rights stay as they were.
void OrvoDriveFiles::removeReadOnlyAttribute(const QString &path)
{
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "removeReadOnlyAttribute: " << path;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
}

bool OrvoDriveFiles::copyFile(const QString &source, const QString &target)
{
    // Checked before each file: a copy of several files stops at the first whose drive was
    // replaced or pulled after the one before.
    if (!OrvoDrive::holdsPath(target))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "copy file from " << source << " to " << target;
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (attempt > 1) {
            removeReadOnlyAttribute(target);
            removeFile(target);
        }
        if (OrvoUtility::copyFile(source, target, true, 1, 0, {}, false, 0, nullptr))
            return true;
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "copy file failed: from " << source << " to " << target;
    return false;
}

bool OrvoDriveFiles::copyEntry(const QFileInfo &entry, const QString &target, QStringList *copied)
{
    const QString to = target + QLatin1Char('/') + entry.fileName();
    // Linked folders are not followed, as a link to a parent would never end.
    if (entry.isDir())
        return entry.isSymLink() || (OrvoUtility::makeFolderBelow(target, to) && copyDir(entry.filePath(), to, copied));
    // A file there the same is part of the copy as much as one written now: an export into the
    // folder of an earlier one holds every ride.
    if (!isSameCopy(entry, to) && !copyFile(entry.filePath(), to))
        return false;
    if (copied != nullptr)
        copied->prepend(to);
    return true;
}

bool OrvoDriveFiles::copyDir(const QString &source, const QString &target, QStringList *copied)
{
    for (const QFileInfo &entry : copiedEntries(source)) {
        if (!copyEntry(entry, target, copied))
            return false;
    }
    return true;
}

bool OrvoDriveFiles::copyDirNoList(const QString &source, const QString &target)
{
    return copyDir(source, target, nullptr);
}

bool OrvoDriveFiles::removeDir(const QString &path)
{
    // A link given as the folder goes as a link: its target is not ours to empty.
    if (QFileInfo(path).isSymLink())
        return removeFile(path);
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden |
                                                           QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link is removed itself: following one would empty the folder it points at.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!removeDir(entry.filePath()))
                return false;
        } else if (!removeFile(entry.filePath())) {
            return false;
        }
    }
    QDir().rmdir(path);
    return true;
}

QByteArray OrvoDriveFiles::readBack(const QString &path, bool *ok)
{
    *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << QStringLiteral("checkFiles: open %1 failed").arg(path);
        return {};
    }
    const qint64 size = file.size();
    const qint64 length = qMin(size, kCheckTailSize);
    QByteArray bytes;
    if (file.seek(size - length))
        bytes = file.read(length);
    *ok = bytes.size() == length;
    if (!*ok)
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << QStringLiteral("checkFiles: read %1 size=%2 failed").arg(path).arg(size);
    return bytes;
}

void OrvoDriveFiles::checkFiles(const QStringList &files)
{
    for (const QString &path : files) {
        bool ok = false;
        readBack(path, &ok);
    }
}

void OrvoDriveFiles::checkFolder(const QString &path)
{
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    if (!files.isEmpty())
        checkFiles(files);
}

QFileInfoList OrvoDriveFiles::copiedEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot, QDir::Name);
}
