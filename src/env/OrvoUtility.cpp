/*
 * Copies, deletes, lists and makes files and folders, unpacks a language package and turns times
 * into text and back. A copy goes from copyFile through tryCopies, which calls copyOnce up to the
 * given number of attempts and waits between them. copyOnce runs the test-set copy step if there
 * is one, or copyInChunks, which writes into a QSaveFile that only replaces the destination when
 * the whole copy succeeded. The sleeper and copy step hooks are process-wide, empty unless a test
 * sets them through setSleeper and setCopyStep, and read again on each use. copyFolder and
 * removeFolder recurse through copyFile and deleteFile.
 */
#include "env/OrvoUtility.h"

#include "env/OrvoEnvLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoTestHook.h"
#include "env/OrvoZipUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QTimeZone>

#include <cerrno>

namespace {

// Bytes read per step of a copy; progress is reported once per chunk, so a 600 KiB file reports
// 256 KiB, 512 KiB and then 600 KiB.
constexpr qint64 kCopyChunkSize = 256 * 1024;
// copyFolder tries each file up to 10 times with 5 ms between tries, so a file that fails every
// time costs about 50 ms of waiting before the folder copy gives up.
constexpr int kFolderCopyAttempts = 10;
constexpr int kFolderCopyWaitMs = 5;
// Used only for the debug lines of modifiedText: year to minute, then the seconds after a dot.
const QString kCopyTimeFormat = QStringLiteral("yyyyMMddhhmm.ss");

// Each hook is read again on every use, so a test may change it between two attempts of one copy.
OrvoTestHook<OrvoUtility::Sleeper> g_sleeper;
OrvoTestHook<OrvoUtility::CopyStep> g_copyStep;

// The errno of the call that just failed; a failure that set none counts as an I/O error.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// One try: the source's bytes in chunks into a QSaveFile that replaces the destination only
// when everything was written, with the source's modification time.
int copyInChunks(const QString &source, const QString &destination, const OrvoUtility::CopyProgress &progress)
{
    // Cleared so that a failure which sets no errno is reported as EIO by lastError, not as an
    // errno left over from an earlier call.
    errno = 0;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return lastError();
    // Returning before commitSaveFile drops the QSaveFile uncommitted, so a failed attempt leaves
    // the destination as it was.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return lastError();
    // The size at open; done is reported against it, and can pass it when the source grows while
    // it is read.
    const qint64 total = in.size();
    qint64 done = 0;
    QByteArray chunk(kCopyChunkSize, Qt::Uninitialized);
    for (;;) {
        // A read of 0 bytes ends the copy; a negative one fails the attempt with its errno.
        const qint64 length = in.read(chunk.data(), chunk.size());
        if (length < 0)
            return lastError();
        if (length == 0)
            break;
        if (out.write(chunk.constData(), length) != length)
            return lastError();
        done += length;
        if (progress)
            progress(done, total);
    }
    // The time is set on the staged file before the commit, so the file put in place carries the
    // source's modification time, which looksTheSame compares on a later copy.
    if (!out.flush() ||
        !out.setFileTime(in.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime))
        return lastError();
    return commitSaveFile(out) ? 0 : lastError();
}

int copyOnce(const QString &source, const QString &destination, const OrvoUtility::CopyProgress &progress)
{
    // A test's copy step takes the whole attempt with the same arguments; its result is read as an
    // errno, 0 meaning success.
    const OrvoUtility::CopyStep step = g_copyStep.get();
    return step ? step(source, destination, progress) : copyInChunks(source, destination, progress);
}

void waitBeforeRetry(int milliseconds)
{
    // The real sleep clamps a negative wait to 0; a test's sleeper gets the value as given.
    const OrvoUtility::Sleeper sleeper = g_sleeper.get();
    if (sleeper)
        sleeper(milliseconds);
    else
        QThread::msleep(ulong(qMax(0, milliseconds)));
}

bool existsOrIsLink(const QFileInfo &info)
{
    // A dangling link counts too: exists follows the link and is false for it, isSymLink is not.
    return info.exists() || info.isSymLink();
}

// Two existing files of equal size whose modification times lie within the tolerance.
bool looksTheSame(const QString &source, const QString &destination, int toleranceSeconds)
{
    const QFileInfo from(source);
    const QFileInfo to(destination);
    if (!from.isFile() || !to.isFile())
        return false;
    // Signed seconds from source to destination: 12:00:00 and 12:00:02 give 2, which passes a
    // tolerance of 2 but not of 1; the sizes must be equal as well.
    const qint64 difference = from.lastModified().secsTo(to.lastModified());
    return qAbs(difference) <= qint64(toleranceSeconds) && from.size() == to.size();
}

bool isSameFile(const QString &source, const QString &destination)
{
    // canonicalFilePath resolves links and is empty for a missing file, so a missing source is
    // never the same file, while two links to one file are.
    const QString from = QFileInfo(source).canonicalFilePath();
    return !from.isEmpty() && from == QFileInfo(destination).canonicalFilePath();
}

QString modifiedText(const QString &path)
{
    return QFileInfo(path).lastModified().toString(kCopyTimeFormat);
}

bool tryCopies(const QString &source, const QString &destination, int attempts, int waitMs,
               const OrvoUtility::CopyProgress &progress)
{
    // With attempts below 1 nothing is tried and the copy fails.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const int error = copyOnce(source, destination, progress);
        if (error == 0) {
            if (attempt >= 2)
                qCWarning(lcOrvoEnv) << "copy file success after retry " << attempt << " source=" << source
                                     << "   dest=" << destination;
            return true;
        }
        ORVO_TRACE_DEBUG(lcOrvoEnv) << "copy file failed start wait to retry, retry " << attempt
                                    << " win32 error code :" << uint(error) << " src=" << source
                                    << " ,dest=" << destination;
        // The wait also follows the last failed attempt, just before false is returned.
        waitBeforeRetry(waitMs);
    }
    return false;
}

} // namespace

QString OrvoUtility::appendChar(const QString &text, QChar character)
{
    // "a/" stays "a/", "a" becomes "a/", and an empty text becomes the character alone.
    return text.endsWith(character) ? text : text + character;
}

bool OrvoUtility::clearReadOnly(const QString &path)
{
    // Adds write permission for the owner; true is returned whatever setPermissions answers.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    return true;
}

QString OrvoUtility::timeToString(qint64 secondsSince1970, const QString &format)
{
    // Read as UTC, so 0 gives 1970-01-01 00:00 whatever the local zone is.
    return QDateTime::fromSecsSinceEpoch(secondsSince1970, QTimeZone::utc()).toString(format);
}

qint64 OrvoUtility::stringToTime(const QString &text, const QString &format)
{
    // Read as local time first: a time that the local zone skips is invalid there, but keeps
    // its fields, so it becomes valid once the zone is UTC. Text that does not match stays invalid.
    QDateTime time = QDateTime::fromString(text, format);
    time.setTimeZone(QTimeZone::utc());
    // Text that does not match the format gives 0, the same value as the epoch itself.
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

QString OrvoUtility::findDeviceIni(const QString &root)
{
    // The lower-case name is tried first; on a file system that ignores case it is found by the
    // first probe.
    for (const QString &name : {QStringLiteral("/device.ini"), QStringLiteral("/Device.ini")}) {
        if (QFileInfo(root + name).isFile())
            return root + name;
    }
    return {};
}

QString OrvoUtility::findDeviceTxt(const QString &root)
{
    for (const QString &name : {QStringLiteral("/System/device.txt"), QStringLiteral("/System/Device.txt")}) {
        if (QFileInfo(root + name).isFile())
            return root + name;
    }
    return {};
}

bool OrvoUtility::deleteFile(const QString &path)
{
    // An empty path, or one with nothing at it, counts as already deleted.
    if (path.isEmpty() || !existsOrIsLink(QFileInfo(path)))
        return true;
    if (QFile::remove(path))
        return true;
    // The second try comes only after the owner's write bit is set.
    clearReadOnly(path);
    if (QFile::remove(path))
        return true;
    qCDebug(lcOrvoEnv) << " delete file failed" << path;
    return false;
}

bool OrvoUtility::copyFile(const QString &source, const QString &destination, bool overwrite, int attempts, int waitMs,
                           const CopyProgress &progress, bool compareFirst, int toleranceSeconds, bool *copied)
{
    // Stays false unless this call wrote the file: a match found by looksTheSame returns true with
    // copied still false.
    if (copied != nullptr)
        *copied = false;
    if (compareFirst) {
        if (looksTheSame(source, destination, toleranceSeconds))
            return true;
        ORVO_TRACE_DEBUG(lcOrvoEnv) << QStringLiteral("src=%1 modified time=%2 ").arg(source, modifiedText(source));
        ORVO_TRACE_DEBUG(lcOrvoEnv)
            << QStringLiteral("dest=%1 modified time=%2 ").arg(destination, modifiedText(destination));
    }
    // Deleting the destination first would delete the only copy.
    if (isSameFile(source, destination)) {
        qCWarning(lcOrvoEnv) << "copy file onto itself refused" << source;
        return false;
    }
    // With overwrite, whatever is at the destination goes first, a dangling link included, and the
    // copy is tried whatever deleteFile answers.
    if (overwrite && existsOrIsLink(QFileInfo(destination)))
        deleteFile(destination);
    const bool result = tryCopies(source, destination, attempts, waitMs, progress);
    if (result && copied != nullptr)
        *copied = true;
    return result;
}

bool OrvoUtility::copyFolder(const QString &source, const QString &destination, const CopyProgress &progress,
                             QStringList *copied)
{
    // A source that is no folder copies nothing and counts as done.
    if (!QFileInfo(source).isDir())
        return true;
    // mkdir makes one level only, so the destination's parent must already exist.
    if (!QFileInfo(destination).isDir() && !QDir().mkdir(destination)) {
        qCWarning(lcOrvoEnv) << "OrvoUtility::copyFolder can not create" << destination;
        return false;
    }
    const QDir folder(source);
    const QString from = appendChar(source, QLatin1Char('/'));
    const QString to = appendChar(destination, QLatin1Char('/'));
    // Files go first, in name order; the first that fails stops the whole copy, keeping what was
    // copied so far, which copied lists.
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        if (!copyFile(from + name, to + name, true, kFolderCopyAttempts, kFolderCopyWaitMs, progress, false, 0,
                      nullptr)) {
            qCWarning(lcOrvoEnv) << "OrvoUtility::copyFolder failed src=" << from + name << " dest=" << to + name;
            return false;
        }
        if (copied != nullptr)
            copied->append(to + name);
    }
    // Linked folders are not followed: a link to a parent would never end.
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        // Files in subfolders are copied without a progress callback.
        if (!copyFolder(from + name, to + name, CopyProgress(), copied))
            return false;
    }
    return true;
}

bool OrvoUtility::renameFiles(QStringList &paths, const QString &before, const QString &after)
{
    // An empty before leaves every path as it is and counts as success.
    if (before.isEmpty())
        return true;
    bool result = true;
    for (QString &path : paths) {
        QString renamed = path;
        // Every occurrence in the whole path is replaced, folder names included: "/a/x_a.txt" with
        // before "a" and after "b" becomes "/b/x_b.txt".
        renamed.replace(before, after, Qt::CaseSensitive);
        if (renamed == path)
            continue;
        // A missing file must not cost the file already at the new path.
        if (!existsOrIsLink(QFileInfo(path))) {
            result = false;
            continue;
        }
        // Whatever is at the new path goes first; if the rename then fails, the entry keeps its
        // old path and the result turns false.
        deleteFile(renamed);
        if (!QFile::rename(path, renamed)) {
            result = false;
            continue;
        }
        // Only a rename that worked updates the entry, so the caller's list names where each file
        // now is.
        path = renamed;
    }
    return result;
}

bool OrvoUtility::removeFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!existsOrIsLink(info))
        return true;
    // A link is removed itself; what it points to is not ours.
    if (info.isSymLink())
        return deleteFile(folder);
    const QDir dir(folder);
    const QString prefix = appendChar(folder, QLatin1Char('/'));
    bool result = true;
    // Hidden and system files are removed too; a failure does not stop the rest, since deleteFile
    // runs before its result is combined.
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name))
        result = deleteFile(prefix + name) && result;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        result = removeFolder(prefix + name) && result;
    // rmdir is tried even after a failure and fails itself when anything is left in the folder.
    return QDir().rmdir(folder) && result;
}

void OrvoUtility::listFilesRecursive(const QString &folder, QStringList &list)
{
    const QDir dir(folder);
    // Entries are returned as absolute paths in name order; a link to a folder is neither listed
    // nor entered.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!entry.isDir())
            list.append(entry.absoluteFilePath());
        else if (!entry.isSymLink())
            listFilesRecursive(entry.absoluteFilePath(), list);
    }
}

bool OrvoUtility::deleteFolderTree(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    const QDir dir(folder);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // A link to a folder is removed as a link, not entered; unlike removeFolder, the first
        // entry that cannot go stops the whole removal.
        const bool removed =
            entry.isDir() && !entry.isSymLink() ? deleteFolderTree(entry.filePath()) : QFile::remove(entry.filePath());
        if (!removed)
            return false;
    }
    // Removed by name through its parent folder.
    return info.dir().rmdir(info.fileName());
}

bool OrvoUtility::makeFolderBelow(const QString &root, const QString &folder)
{
    // Both paths are cleaned before comparing, so "a/../b" is read as "b".
    const QString base = QDir::cleanPath(root);
    if (root.isEmpty() || !QFileInfo(base).isDir()) {
        qCWarning(lcOrvoEnv) << "no folder at" << root << "to make" << folder << "in";
        return false;
    }
    // Root "/m" with folder "/m/a/b" gives "a/b"; folder "/x" gives "../x", which is refused
    // below.
    const QString relative = QDir(base).relativeFilePath(QDir::cleanPath(folder));
    if (folder.isEmpty() || QDir::isAbsolutePath(relative) || relative == QLatin1String("..") ||
        relative.startsWith(QLatin1String("../"))) {
        qCWarning(lcOrvoEnv) << "folder" << folder << "is not below" << root;
        return false;
    }
    QString path = base;
    for (const QString &name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        path = QDir(path).filePath(name);
        // mkdir makes no parents: a root that went after the check above stays gone.
        if (!QFileInfo(path).isDir() && !QDir().mkdir(path) && !QFileInfo(path).isDir()) {
            qCWarning(lcOrvoEnv) << "can not create" << path;
            return false;
        }
    }
    return true;
}

bool OrvoUtility::getSupportLanguage(const QString &package, const QString &folder, QStringList &names,
                                     const QMap<QString, QString> &languages)
{
    // The package is unpacked beside the folder, which it replaces only once it unpacked whole.
    const QString staging = folder + QStringLiteral(".unpacking");
    OrvoZipUtil zip;
    // Leftovers of an earlier unpacking go first; any failure removes the staging folder and
    // leaves folder as it was.
    if (!removeFolder(staging) || !QDir().mkpath(staging) || !zip.decompress(package, staging)) {
        removeFolder(staging);
        ORVO_TRACE_CRITICAL(lcOrvoEnv) << QStringLiteral("can not decompress file: %1").arg(package);
        return false;
    }
    // The old folder is removed before the rename, as a rename onto an existing folder does not
    // replace it.
    if (!removeFolder(folder) || !QDir().rename(staging, folder)) {
        removeFolder(staging);
        ORVO_TRACE_CRITICAL(lcOrvoEnv) << QStringLiteral("can not delete old directory: %1").arg(folder);
        return false;
    }
    const QDir dir(folder);
    for (const QString &entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        for (auto language = languages.begin(); language != languages.end(); ++language) {
            // A key matches between underscores, case aside: "en" matches "help_EN_v2.pdf"; an
            // entry matching several keys adds each value, and names is only appended to, never
            // cleared.
            if (entry.contains(QLatin1Char('_') + language.key() + QLatin1Char('_'), Qt::CaseInsensitive))
                names.append(language.value());
        }
    }
    return true;
}

int OrvoUtility::getRegistryDevice(const QByteArray &bytes, const QStringList &matchStrings)
{
    ORVO_TRACE_DEBUG(lcOrvoEnv) << "ba=" << bytes;
    for (int i = 0; i < matchStrings.size(); ++i) {
        ORVO_TRACE_DEBUG(lcOrvoEnv) << "image signature=" << matchStrings.at(i);
        // The index of the first match string whose Latin-1 bytes occur in bytes, or -1 when none
        // does.
        if (bytes.contains(matchStrings.at(i).toLatin1()))
            return i;
    }
    return -1;
}

void OrvoUtility::setSleeper(Sleeper sleeper)
{
    g_sleeper.set(std::move(sleeper));
}

void OrvoUtility::setCopyStep(CopyStep step)
{
    g_copyStep.set(std::move(step));
}
