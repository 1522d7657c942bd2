/*
 * Stores, reads and renames the on-disk copies that hold a device's flash from before a save's
 * erase. save() writes the header, a zeroed 32-byte sum slot, the new image and the former image,
 * then patches in the SHA-256 of every other byte and fsyncs both the file and its folder. load()
 * and loadHeader() share readFileHeader, which checks the magic, the version and a whole-block
 * length before anything else is read. Copies are named family-hexid.restore in the user folder.
 * listCopies finds those and the ones setAside renamed with a kept mark, and pendingOf narrows the
 * list to one family's copies that were not set aside.
 */
#include "device/OrvoFlashRecoveryCopy.h"

#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDeviceWaits.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoByteWriter.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Pending copies end in this suffix; a set-aside copy keeps it and gains kAsideMark and a stamp
// after it, which is how listCopies tells the two apart.
const QString kSuffix = QStringLiteral(".restore");
// The older format that held only block sums of the new image; load still reads it, save never
// writes it.
constexpr quint16 kSumsVersion = 1;
const QString kAsideMark = QStringLiteral(".kept-");
constexpr qsizetype kSumSize = 32;
// The id and firmware lengths are stored in 16-bit fields, so neither text may pass 65535 bytes.
constexpr qsizetype kMaxText = 0xFFFF;
constexpr int kAsideAttempts = 100;

QString fileName(const QString &family, const QString &deviceId)
{
    // Hex keeps every id byte out of the file name's syntax; for example the id "A1" becomes
    // family-4131.restore.
    return family + QLatin1Char('-') + QString::fromLatin1(deviceId.toUtf8().toHex()) + kSuffix;
}

// The device id a copy's file name holds: the hex between the family's dash and the suffix.
QString idOfName(const QString &name)
{
    // The first dash is taken as the family's, and the suffix is found anywhere in the name, so a
    // set-aside name yields its id as well.
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    const qsizetype end = name.indexOf(kSuffix);
    // A name without a dash, or whose suffix comes before the dash, gives an empty id.
    if (dash < 0 || end < dash)
        return QString();
    return QString::fromUtf8(QByteArray::fromHex(name.sliced(dash + 1, end - dash - 1).toLatin1()));
}

// The sum of every byte of the file but the sum's own.
QByteArray fileSum(const QByteArray &bytes, qsizetype sumAt)
{
    const QByteArrayView view(bytes);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashing the bytes before and after the slot keeps the stored sum out of its own input; sumAt
    // must leave kSumSize bytes in the array.
    hash.addData(view.first(sumAt));
    hash.addData(view.sliced(sumAt + kSumSize));
    return hash.result();
}

// fsync of a file or a folder: the rename that QSaveFile makes reaches the disk only with its
// folder's.
bool syncToDisk(const QString &path)
{
    // Read-only access is enough for fsync, and it lets the same call open a folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

// Logs the path with its reason and answers false, so callers can return its result directly.
bool refused(const QString &path, const char *why)
{
    ORVO_TRACE_WARNING(lcOrvoDevice) << path << why;
    return false;
}

// The fields before the images; the reader stands after the file's sum then.
struct FileHeader
{
    quint16 version = 0;
    QByteArray id;
    QByteArray firmware;
    qsizetype length = 0;
    // Offset of the 32-byte sum, which fileSum skips.
    qsizetype sumAt = 0;
    QByteArray sum;
};

bool readFileHeader(OrvoByteReader &in, const QString &path, FileHeader &header)
{
    // A wrong magic or an unknown version is refused before any length field is used; both the
    // current version and the older sums-only one pass.
    const quint32 magic = in.readU32Le();
    header.version = in.readU16Le();
    if (magic != OrvoFlashRecoveryCopy::kOrvoRestoreMagic ||
        (header.version != OrvoFlashRecoveryCopy::kOrvoRestoreVersion && header.version != kSumsVersion))
        return refused(path, "is no recovery copy of this program's format");
    header.id = in.readBytes(in.readU16Le());
    header.firmware = in.readBytes(in.readU16Le());
    header.length = in.readU32Le();
    header.sumAt = in.offset();
    header.sum = in.readBytes(kSumSize);
    if (!in.ok())
        return refused(path, "is cut inside its header");
    // A length such as 3 × 4096 passes and 5000 is refused, since load splits the images into
    // kBlockSize blocks.
    if (header.length % OrvoFlashRecoveryCopy::kBlockSize != 0)
        return refused(path, "names an image length that is no whole number of blocks");
    return true;
}

} // namespace

OrvoFlashRecoveryCopy::OrvoFlashRecoveryCopy(const QString &family, const QString &deviceId)
    : m_deviceId(deviceId)
    , m_path(OrvoEnv::instance()->userFolder() + QLatin1Char('/') + fileName(family, deviceId))
{}

QVector<OrvoFlashRecoveryCopy::Listed> OrvoFlashRecoveryCopy::listCopies()
{
    const QDir folder(OrvoEnv::instance()->userFolder());
    // Two patterns: pending copies, and set-aside ones with the kept mark and stamp after the
    // suffix; name order keeps the list stable.
    const QStringList names = folder.entryList(
        {QStringLiteral("*-*") + kSuffix, QStringLiteral("*-*") + kSuffix + kAsideMark + QLatin1Char('*')}, QDir::Files,
        QDir::Name);
    QVector<Listed> copies;
    copies.reserve(names.size());
    for (const QString &name : names)
        copies.append({folder.filePath(name), idOfName(name), !name.endsWith(kSuffix)});
    return copies;
}

QVector<OrvoFlashRecoveryCopy::Listed> OrvoFlashRecoveryCopy::pendingOf(const QString &family)
{
    QVector<Listed> pending;
    for (const Listed &copy : listCopies()) {
        // The dash after the family keeps family "ab" from matching the copies of family "abc".
        if (!copy.keptAside && QFileInfo(copy.path).fileName().startsWith(family + QLatin1Char('-')))
            pending.append(copy);
    }
    return pending;
}

QByteArray OrvoFlashRecoveryCopy::blockSum(const QByteArray &block)
{
    return QCryptographicHash::hash(block, QCryptographicHash::Sha256);
}

QString OrvoFlashRecoveryCopy::deviceId() const
{
    return m_deviceId;
}

QString OrvoFlashRecoveryCopy::path() const
{
    return m_path;
}

bool OrvoFlashRecoveryCopy::exists() const
{
    return QFile::exists(m_path);
}

bool OrvoFlashRecoveryCopy::save(const Copy &copy) const
{
    const QByteArray id = copy.deviceId.toUtf8();
    const QByteArray firmware = copy.firmware.toUtf8();
    // The header holds one length for both images, so they must be equal and whole blocks: two
    // 8192-byte images pass, 8192 with 4096 does not.
    if (id.size() > kMaxText || firmware.size() > kMaxText || copy.former.size() % kBlockSize != 0 ||
        copy.newImage.size() != copy.former.size()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the copy of" << copy.former.size() << "bytes with a new image of"
                                          << copy.newImage.size() << "bytes can not be kept";
        return false;
    }
    QByteArray bytes;
    OrvoByteWriter out(bytes);
    out.writeU32Le(kOrvoRestoreMagic);
    out.writeU16Le(kOrvoRestoreVersion);
    out.writeU16Le(quint16(id.size()));
    out.writeBytes(id);
    out.writeU16Le(quint16(firmware.size()));
    out.writeBytes(firmware);
    out.writeU32Le(quint32(copy.former.size()));
    // The slot's offset is noted and zero-filled here, then overwritten once every other byte is
    // in place.
    const qsizetype sumAt = out.offset();
    out.fill('\0', kSumSize);
    out.writeBytes(copy.newImage);
    out.writeBytes(copy.former);
    OrvoByteWriter::patch(bytes, sumAt).writeBytes(fileSum(bytes, sumAt));
    QString error;
    // The file and then its folder are synced, so the copy and its name reach the disk before the
    // caller goes on to erase; any failure here means no erase.
    if (!out.ok() || !saveFileBytes(m_path, bytes, error) || !syncToDisk(m_path) ||
        !syncToDisk(QFileInfo(m_path).absolutePath())) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice)
            << "can not keep the image before the erase in" << m_path << error << "; the flash is left as it is";
        return false;
    }
    return true;
}

bool OrvoFlashRecoveryCopy::load(Copy &copy) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(m_path, "can not be read");
    const QByteArray bytes = file.readAll();
    OrvoByteReader in(bytes);
    FileHeader header;
    if (!readFileHeader(in, m_path, header))
        return false;
    const quint16 version = header.version;
    const qsizetype length = header.length;
    const qsizetype blocks = length / kBlockSize;
    // Version 1 holds 32 bytes per block in place of the new image: for L = 8192 that is 64 bytes,
    // against 8192 in version 2.
    const qsizetype newPart = version == kSumsVersion ? blocks * kSumSize : length;
    // What follows the sum must be exactly the new part plus the former image; for L = 8192 in
    // version 2 that is 16384 bytes.
    if (in.remaining() != newPart + length)
        return refused(m_path, "is cut or longer than its header says");
    if (fileSum(bytes, header.sumAt) != header.sum)
        return refused(m_path, "is damaged: its checksum does not match");
    // The header's id must match the id this copy was opened for, even though the file name
    // already encodes it.
    if (QString::fromUtf8(header.id) != m_deviceId)
        return refused(m_path, "is the copy of another device");
    copy.deviceId = m_deviceId;
    copy.firmware = QString::fromUtf8(header.firmware);
    // A version-1 copy has no new image and its sums are read as stored, while version 2 derives
    // them from the image, so callers can compare blocks by sums in either case.
    copy.newImage = version == kSumsVersion ? QByteArray() : in.readBytes(length);
    copy.newBlockSums.clear();
    copy.newBlockSums.reserve(blocks);
    for (qsizetype block = 0; block < blocks; ++block) {
        copy.newBlockSums.append(version == kSumsVersion
                                     ? in.readBytes(kSumSize)
                                     : blockSum(copy.newImage.sliced(block * kBlockSize, kBlockSize)));
    }
    copy.former = in.readBytes(length);
    return in.ok();
}

bool OrvoFlashRecoveryCopy::loadHeader(Header &header) const
{
    // The header's texts are at most kMaxText bytes each.
    constexpr qsizetype kLongestHeader = 4 + 2 + 2 + kMaxText + 2 + kMaxText + 4 + kSumSize;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(m_path, "can not be read");
    // Only as many bytes as the longest possible header are read, so the images are never loaded;
    // a shorter file yields fewer bytes and readFileHeader decides.
    const QByteArray bytes = file.read(kLongestHeader);
    OrvoByteReader in(bytes);
    FileHeader read;
    if (!readFileHeader(in, m_path, read))
        return false;
    header = {QString::fromUtf8(read.id), QString::fromUtf8(read.firmware), read.length};
    return true;
}

void OrvoFlashRecoveryCopy::remove() const
{
    if (!QFile::remove(m_path))
        ORVO_TRACE_WARNING(lcOrvoDevice) << "can not remove" << m_path;
}

QString OrvoFlashRecoveryCopy::setAside() const
{
    // The stamp is UTC to the second; a clash within that second adds -1, -2 and so on.
    const QString stamp = OrvoDeviceWaits::current().currentUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        const QString aside =
            m_path + kAsideMark + stamp + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt));
        // Taken names are skipped; the first free name is tried once, and a failed rename ends the
        // search.
        if (QFile::exists(aside))
            continue;
        if (QFile::rename(m_path, aside))
            return aside;
        break;
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "can not move" << m_path << "aside";
    return QString();
}
