#include "env/OrvoZipUtil.h"

#include "env/OrvoEnvLogging.h"
#include "env/OrvoNewFile.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoTestHook.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkSize = 64 * 1024;
constexpr uLong kUtf8NameFlag = 0x800;
constexpr uLong kDosFolderAttribute = 0x10;
constexpr int kDefaultMemLevel = 8;
constexpr qint64 kZip64Threshold = 0xFFFFFFFFLL;
// The host system in the high byte of "version made by", and the file type bits of the mode
// that a Unix host keeps in the high half of the external attributes.
constexpr uLong kUnixHost = 3;
constexpr uLong kFileTypeMask = 0170000;
constexpr uLong kSymbolicLinkType = 0120000;

const char kPlainFailure[] = "unzip failed in decompress(QString fname,QString folder)";
const char kProgressFailure[] = "unzip failed in decompress(QString fname,QString folder,QMutex *m, float *f)";

using EntryDone = std::function<void(int index, int count)>;

OrvoTestHook<OrvoZipUtil::EntryHook> g_entryHook;

void tellEntryWritten(const QString &path)
{
    const OrvoZipUtil::EntryHook hook = g_entryHook.get();
    if (hook)
        hook(path);
}

// Where an archive's bytes go and how they take their place once all of them are written.
struct ArchiveTarget
{
    QFileDevice &file;
    std::function<bool()> commit;
};

// A new archive, written by minizip through these callbacks into the target's file: the archive
// takes its place only when every entry and the central directory were written.
class ArchiveWriter
{
public:
    explicit ArchiveWriter(ArchiveTarget target)
        : m_file(target.file)
        , m_commit(std::move(target.commit))
    {
        zlib_filefunc64_def functions = {};
        functions.zopen64_file = open;
        functions.zread_file = read;
        functions.zwrite_file = write;
        functions.ztell64_file = tell;
        functions.zseek64_file = seek;
        functions.zclose_file = close;
        functions.zerror_file = error;
        functions.opaque = this;
        m_zip = zipOpen2_64(&m_file, APPEND_STATUS_CREATE, nullptr, &functions);
    }

    ~ArchiveWriter()
    {
        if (m_zip != nullptr) {
            m_failed = true;
            zipClose(m_zip, nullptr);
        }
    }

    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    bool addFile(const QString &diskPath, const QString &entryName)
    {
        QFile source(diskPath);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        zip_fileinfo info = fileInfo(QFileInfo(source).lastModified(), 0);
        const bool zip64 = source.size() >= kZip64Threshold;
        if (!openEntry(entryName, info, Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64))
            return false;
        QByteArray chunk(kChunkSize, Qt::Uninitialized);
        bool ok = true;
        while (ok) {
            const qint64 length = source.read(chunk.data(), chunk.size());
            if (length <= 0) {
                ok = length == 0;
                break;
            }
            ok = zipWriteInFileInZip(m_zip, chunk.constData(), unsigned(length)) == ZIP_OK;
        }
        return zipCloseFileInZip(m_zip) == ZIP_OK && ok;
    }

    bool addFolder(const QString &name)
    {
        const QString entryName = name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/');
        zip_fileinfo info = fileInfo(QDateTime::currentDateTime(), kDosFolderAttribute);
        return openEntry(entryName, info, 0, 0, false) && zipCloseFileInZip(m_zip) == ZIP_OK;
    }

    // Writes the central directory; the archive replaces the file of its name only now.
    bool finish()
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        return result == ZIP_OK && m_committed;
    }

private:
    static zip_fileinfo fileInfo(const QDateTime &time, uLong externalAttributes)
    {
        zip_fileinfo info = {};
        const QDate date = time.date();
        const QTime clock = time.time();
        info.tmz_date.tm_year = uInt(date.year());
        info.tmz_date.tm_mon = uInt(date.month() - 1);
        info.tmz_date.tm_mday = uInt(date.day());
        info.tmz_date.tm_hour = uInt(clock.hour());
        info.tmz_date.tm_min = uInt(clock.minute());
        info.tmz_date.tm_sec = uInt(clock.second());
        info.external_fa = externalAttributes;
        return info;
    }

    bool openEntry(const QString &entryName, const zip_fileinfo &info, int method, int level, bool zip64)
    {
        const QByteArray name = entryName.toUtf8();
        const bool ascii = name.size() == entryName.size();
        return zipOpenNewFileInZip4_64(m_zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
                                       0, -MAX_WBITS, kDefaultMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                       ascii ? 0 : kUtf8NameFlag, zip64 ? 1 : 0) == ZIP_OK;
    }

    static ArchiveWriter *self(voidpf opaque) { return static_cast<ArchiveWriter *>(opaque); }

    static voidpf ZCALLBACK open(voidpf opaque, const void *, int)
    {
        QFileDevice &file = self(opaque)->m_file;
        return file.isOpen() || file.open(QIODevice::WriteOnly) ? opaque : nullptr;
    }

    static uLong ZCALLBACK read(voidpf, voidpf, void *, uLong) { return 0; }

    static uLong ZCALLBACK write(voidpf opaque, voidpf, const void *buffer, uLong size)
    {
        ArchiveWriter *writer = self(opaque);
        const qint64 written = writer->m_file.write(static_cast<const char *>(buffer), qint64(size));
        if (written != qint64(size)) {
            writer->m_failed = true;
            return 0;
        }
        return size;
    }

    static ZPOS64_T ZCALLBACK tell(voidpf opaque, voidpf) { return ZPOS64_T(self(opaque)->m_file.pos()); }

    static long ZCALLBACK seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
    {
        QFileDevice &file = self(opaque)->m_file;
        qint64 target = qint64(offset);
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            target += file.pos();
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            target += file.size();
        return file.seek(target) ? 0 : -1;
    }

    static int ZCALLBACK close(voidpf opaque, voidpf)
    {
        ArchiveWriter *writer = self(opaque);
        if (writer->m_failed)
            return -1;
        writer->m_committed = writer->m_commit();
        return writer->m_committed ? 0 : -1;
    }

    static int ZCALLBACK error(voidpf opaque, voidpf) { return self(opaque)->m_failed ? 1 : 0; }

    // Left uncommitted, the target's file takes no place: a QSaveFile or a temporary file
    // removes what it wrote when it goes.
    QFileDevice &m_file;
    std::function<bool()> m_commit;
    zipFile m_zip = nullptr;
    bool m_failed = false;
    bool m_committed = false;
};

// The archive through a QSaveFile: the file of its name is replaced in one step.
ArchiveTarget replacing(QSaveFile &file)
{
    return {file, [&file] { return commitSaveFile(file); }};
}

// Why someone other than the user (and the superuser) could take a new file's name in the open
// folder away from it, renaming or removing the file and putting a file or link of theirs there;
// empty when nobody can. The folder's owner can; so can whoever may write to it (others, or a
// group other than the user's own) unless the sticky bit keeps each file to its owner.
QString othersMayReplaceFilesIn(int folder, const QString &path)
{
    struct stat status = {};
    if (::fstat(folder, &status) != 0)
        return QStringLiteral("its folder %1 cannot be looked at: %2")
            .arg(path, QString::fromLocal8Bit(::strerror(errno)));
    if (status.st_uid != ::getuid() && status.st_uid != 0)
        return QStringLiteral("its folder %1 belongs to another user").arg(path);
    const bool othersWrite =
        (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getgid());
    if (othersWrite && (status.st_mode & S_ISVTX) == 0)
        return QStringLiteral("others may remove or replace files in its folder %1").arg(path);
    return {};
}

bool writeArchive(const QString &archive, ArchiveTarget target, const QString &baseFolder, const QStringList &files,
                  const EntryDone &onAdded)
{
    ArchiveWriter writer(std::move(target));
    if (!writer.isOpen()) {
        qCWarning(lcOrvoEnv) << "can not create zip file" << archive;
        return false;
    }
    const QDir base(baseFolder);
    for (int i = 0; i < files.size(); ++i) {
        const QString path = baseFolder.isEmpty() ? files.at(i) : base.filePath(files.at(i));
        if (!writer.addFile(path, files.at(i))) {
            qCWarning(lcOrvoEnv) << "can not add file to zip" << files.at(i) << archive;
            return false;
        }
        if (onAdded)
            onAdded(i, int(files.size()));
    }
    if (!writer.finish()) {
        qCWarning(lcOrvoEnv) << "can not write zip file" << archive;
        return false;
    }
    return true;
}

// One stored entry, its name made into a path below the extraction folder.
struct Entry
{
    QString storedName;
    QString relativePath;
    bool isFolder = false;
    // A symbolic link stored by a Unix host: unpacked, it would be a small file holding the
    // link's target, or a link leading out of the folder.
    bool isLink = false;
    // Left in the archive by an extraction of some entries only.
    bool skipped = false;
    // As the central directory declares it; minizip unpacks no more than that.
    quint64 unpackedSize = 0;
};

// The stored name as a path below the extraction folder; empty when the name is absolute
// (also in the "C:" form), climbs out with "..", or holds a NUL. "\" counts as "/".
QString relativeEntryPath(const QString &storedName)
{
    QString name = storedName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool driveLetter = name.size() >= 2 && name.at(1) == QLatin1Char(':');
    if (name.startsWith(QLatin1Char('/')) || driveLetter || name.contains(QChar(0)))
        return {};
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

class ArchiveReader
{
public:
    explicit ArchiveReader(const QString &path)
        : m_zip(unzOpen64(QFile::encodeName(path).constData()))
    {}

    ~ArchiveReader()
    {
        if (m_zip != nullptr)
            unzClose(m_zip);
    }

    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    // Every entry of the central directory in index order; false when it cannot be walked or
    // holds more than maxEntries entries.
    bool readDirectory(QList<Entry> &entries, qint64 maxEntries)
    {
        unz_global_info64 global = {};
        if (unzGetGlobalInfo64(m_zip, &global) != UNZ_OK)
            return false;
        if (global.number_entry > quint64(maxEntries)) {
            qCWarning(lcOrvoEnv) << "zip file has" << global.number_entry << "entries, more than" << maxEntries;
            return false;
        }
        for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
            if ((i == 0 ? unzGoToFirstFile(m_zip) : unzGoToNextFile(m_zip)) != UNZ_OK)
                return false;
            Entry entry;
            if (!readCurrentEntry(entry))
                return false;
            entry.relativePath = relativeEntryPath(entry.storedName);
            entry.isFolder =
                entry.storedName.endsWith(QLatin1Char('/')) || entry.storedName.endsWith(QLatin1Char('\\'));
            entries.append(entry);
        }
        return true;
    }

    // Moves to the entry with that index; entries are visited in order.
    bool goTo(int index) { return (index == 0 ? unzGoToFirstFile(m_zip) : unzGoToNextFile(m_zip)) == UNZ_OK; }

    // Extracts the current entry below the folder.
    bool extract(const Entry &entry, const QString &folder)
    {
        QString parent = folder;
        QStringList parts = entry.relativePath.split(QLatin1Char('/'));
        const QString fileName = entry.isFolder ? QString() : parts.takeLast();
        for (const QString &part : parts) {
            parent += QLatin1Char('/') + part;
            if (!makeFolder(parent))
                return false;
        }
        return entry.isFolder || extractFile(parent + QLatin1Char('/') + fileName);
    }

private:
    bool readCurrentEntry(Entry &entry)
    {
        unz_file_info64 info = {};
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        QByteArray raw(qsizetype(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(m_zip, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        entry.storedName = QString::fromUtf8(raw);
        entry.unpackedSize = info.uncompressed_size;
        entry.isLink =
            (info.version >> 8) == kUnixHost && ((info.external_fa >> 16) & kFileTypeMask) == kSymbolicLinkType;
        return true;
    }

    // A folder on the way to an entry: made when missing, never a symbolic link, so that no
    // link left in the extraction folder can lead a write outside it.
    static bool makeFolder(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isSymLink())
            return false;
        if (info.exists())
            return info.isDir();
        return QDir().mkdir(path);
    }

    // The entry's bytes through a QSaveFile: a read error or a checksum mismatch
    // (UNZ_CRCERROR) leaves no file behind.
    bool extractFile(const QString &path)
    {
        if (QFileInfo(path).isSymLink() || unzOpenCurrentFile(m_zip) != UNZ_OK)
            return false;
        QSaveFile target(path);
        bool ok = target.open(QIODevice::WriteOnly);
        QByteArray chunk(kChunkSize, Qt::Uninitialized);
        while (ok) {
            const int length = unzReadCurrentFile(m_zip, chunk.data(), unsigned(chunk.size()));
            if (length <= 0) {
                ok = length == 0;
                break;
            }
            ok = target.write(chunk.constData(), length) == length;
        }
        const bool checked = unzCloseCurrentFile(m_zip) == UNZ_OK;
        return ok && checked && commitSaveFile(target);
    }

    unzFile m_zip = nullptr;
};

// What one extraction into the folder may write: the limit, or less when the folder's file
// system has less free space.
quint64 unpackBudget(const QString &folder, qint64 limit)
{
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    return quint64(available >= 0 ? std::min(limit, available) : limit);
}

// True when the entries together unpack to no more than the budget (checked without overflow).
bool fitsBudget(const QList<Entry> &entries, quint64 budget)
{
    quint64 total = 0;
    for (const Entry &entry : entries) {
        if (entry.skipped)
            continue;
        if (entry.unpackedSize > budget - total)
            return false;
        total += entry.unpackedSize;
    }
    return true;
}

void logEntryFailure(const char *context, const QString &entryName, const QString &archive)
{
    qCWarning(lcOrvoEnv) << context;
    qCWarning(lcOrvoEnv) << "failed name " << entryName << "from " << archive;
}

// The whole central directory, each entry's name and kind checked; false, logged, when any
// entry is refused.
bool readVettedDirectory(ArchiveReader &reader, const QString &archive, qint64 maxEntries, QList<Entry> &entries)
{
    if (!reader.isOpen()) {
        qCWarning(lcOrvoEnv) << "can not open zip file" << archive;
        return false;
    }
    // Each entry is a file to make: many empty ones cost as much as one large one.
    if (!reader.readDirectory(entries, maxEntries)) {
        qCWarning(lcOrvoEnv) << "can not read the entries of zip file" << archive;
        return false;
    }
    for (const Entry &entry : std::as_const(entries)) {
        if (entry.relativePath.isEmpty()) {
            qCWarning(lcOrvoEnv) << "zip entry name refused" << entry.storedName << "from " << archive;
            return false;
        }
        if (entry.isLink) {
            qCWarning(lcOrvoEnv) << "zip entry refused, a symbolic link:" << entry.storedName << "from " << archive;
            return false;
        }
    }
    return true;
}

// Checks every stored name before the first byte is written, then extracts the entries in
// index order, only those named in only when it is given. The plain form goes on after a
// failed entry; the progress form stops there.
bool extractArchive(const QString &archive, const QString &folder, const OrvoZipUtil::Limits &limits,
                    const char *context, bool stopAtFailure, const EntryDone &onExtracted,
                    const QStringList *only = nullptr)
{
    ArchiveReader reader(archive);
    QList<Entry> entries;
    if (!readVettedDirectory(reader, archive, limits.entries, entries))
        return false;
    if (only != nullptr) {
        for (Entry &entry : entries)
            entry.skipped = entry.isFolder || !only->contains(entry.relativePath);
    }
    if (!QDir().mkpath(folder)) {
        qCWarning(lcOrvoEnv) << "can not create folder" << folder;
        return false;
    }
    // An archive that would unpack to more than the limit or the free space is refused before
    // its first byte is written: a small archive can unpack to gigabytes.
    if (!fitsBudget(entries, unpackBudget(folder, limits.bytes))) {
        qCWarning(lcOrvoEnv) << "zip file unpacks to more than" << limits.bytes << "bytes or the free space of"
                             << folder << ":" << archive;
        return false;
    }
    bool result = true;
    for (int i = 0; i < entries.size(); ++i) {
        if (!reader.goTo(i) || (!entries.at(i).skipped && !reader.extract(entries.at(i), folder))) {
            logEntryFailure(context, entries.at(i).storedName, archive);
            result = false;
            if (stopAtFailure)
                break;
            continue;
        }
        if (!entries.at(i).skipped)
            tellEntryWritten(folder + QLatin1Char('/') + entries.at(i).relativePath);
        if (onExtracted)
            onExtracted(i, int(entries.size()));
    }
    return result;
}

} // namespace

OrvoZipUtil::OrvoZipUtil(QObject *parent)
    : OrvoCompress(parent)
{}

OrvoZipUtil::~OrvoZipUtil() = default;

bool OrvoZipUtil::compress(const QString &archive, const QStringList &files, QMutex *mutex, float *progress)
{
    return compress(archive, QString(), files, mutex, progress);
}

bool OrvoZipUtil::compress(const QString &archive, const QStringList &files)
{
    return compress(archive, QString(), files);
}

bool OrvoZipUtil::decompress(const QString &archive, const QString &folder, QMutex *mutex, float *progress, float scale)
{
    if (mutex == nullptr || progress == nullptr)
        return false;
    float start = 0;
    {
        const QMutexLocker lock(mutex);
        start = *progress;
    }
    return extractArchive(archive, folder, m_limits, kProgressFailure, true, [&](int index, int count) {
        const QMutexLocker lock(mutex);
        *progress = start + float(index) / float(count) * scale;
    });
}

bool OrvoZipUtil::decompress(const QString &archive, const QString &folder)
{
    return extractArchive(archive, folder, m_limits, kPlainFailure, false, {});
}

bool OrvoZipUtil::decompressEntries(const QString &archive, const QString &folder, const QStringList &names)
{
    return extractArchive(archive, folder, m_limits, kPlainFailure, false, {}, &names);
}

bool OrvoZipUtil::entryNames(const QString &archive, QStringList &names)
{
    ArchiveReader reader(archive);
    QList<Entry> entries;
    if (!readVettedDirectory(reader, archive, m_limits.entries, entries))
        return false;
    names.reserve(names.size() + entries.size());
    for (const Entry &entry : std::as_const(entries)) {
        if (!entry.isFolder)
            names.append(entry.relativePath);
    }
    return true;
}

void OrvoZipUtil::setEntryHook(EntryHook hook)
{
    g_entryHook.set(std::move(hook));
}

void OrvoZipUtil::setUnpackedLimit(qint64 bytes)
{
    m_limits.bytes = bytes;
}

void OrvoZipUtil::setEntryLimit(qint64 entries)
{
    m_limits.entries = entries;
}

bool OrvoZipUtil::compressFolderEntry(const QString &archive, const QString &name)
{
    QSaveFile file(archive);
    ArchiveWriter writer(replacing(file));
    if (!writer.isOpen() || !writer.addFolder(name) || !writer.finish()) {
        qCWarning(lcOrvoEnv) << "can not write zip file" << archive << name;
        return false;
    }
    return true;
}

bool OrvoZipUtil::compress(const QString &archive, const QString &baseFolder, const QStringList &files)
{
    QSaveFile file(archive);
    return writeArchive(archive, replacing(file), baseFolder, files, {});
}

bool OrvoZipUtil::compressToNewFile(const QString &archive, const QString &baseFolder, const QStringList &files,
                                    QString &error)
{
    const QFileInfo info(archive);
    error = QStringLiteral("its folder is missing, full or takes no files");
    // Held open, so that the folder checked is the one written to, whatever is renamed meanwhile.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        qCWarning(lcOrvoEnv) << "can not open the folder of zip file" << archive << ::strerror(errno);
        return false;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    const QString swappable = othersMayReplaceFilesIn(folder, info.absolutePath());
    if (!swappable.isEmpty()) {
        qCWarning(lcOrvoEnv) << "not writing zip file" << archive << swappable;
        error = swappable;
        return false;
    }
    // Made with O_EXCL under a name nobody knows beforehand: no link there is followed.
    QTemporaryFile file(QStringLiteral("/proc/self/fd/%1/.%2.XXXXXX.part").arg(folder).arg(info.fileName()));
    if (!file.open()) {
        qCWarning(lcOrvoEnv) << "can not create zip file" << archive << file.errorString();
        return false;
    }
    const ArchiveTarget target{file, [&file, folder, &info] {
                                   if (!file.flush())
                                       return false;
                                   const int moved = OrvoNewFile::renameWithoutReplacing(
                                       folder, QFileInfo(file.fileName()).fileName(), info.fileName());
                                   if (moved != 0) {
                                       qCWarning(lcOrvoEnv) << "can not put the zip file in place of" << info.fileName()
                                                            << ::strerror(moved);
                                       return false;
                                   }
                                   file.setAutoRemove(false);
                                   return true;
                               }};
    return writeArchive(archive, target, baseFolder, files, {});
}

bool OrvoZipUtil::compress(const QString &archive, const QString &baseFolder, const QStringList &files, QMutex *mutex,
                           float *progress)
{
    if (mutex == nullptr || progress == nullptr)
        return false;
    QSaveFile file(archive);
    return writeArchive(archive, replacing(file), baseFolder, files, [&](int index, int count) {
        const QMutexLocker lock(mutex);
        *progress = float(index) / float(count);
    });
}
