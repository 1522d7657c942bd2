/*
 * Drives a watch that reaches the program either as a file-system drive or, in IAP mode, through
 * SCSI pass-through. Its facts come from the device file, read once into m_info under m_mutex;
 * rides and workouts are listed, read and deleted through m_library, which setLibraryHome must
 * first point at the drive root. Each write or deletion holds an OrvoDrive taken at the start of
 * the action and asks it again before each file, so a drive pulled or replaced mid-way gets
 * nothing more. A total update or a method-2 factory restore runs in two calls: the first writes
 * the update.ini trigger, awaits the restart and ejects; the next, in the awaited state, erases
 * and writes flash blocks through the SCSI service.
 */
#include "devices/gal/OrvoGalDevice.h"

#include "device/OrvoDeviceFactory.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDeviceRowRegistration.h"
#include "device/OrvoDeviceScriptInterface.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveStaging.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoSCSIDeviceService.h"
#include "devices/gal/GalActivityContent.h"
#include "devices/gal/GalFirmwareImage.h"
#include "devices/gal/GalSummaryLap.h"
#include "devices/gal/GalVerifiedWrite.h"
#include "devices/gal/GalWorkoutTemplate.h"
#include "devices/gal/OrvoGalLogging.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "profile/OrvoLanguageMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace {

using WorkoutType = OrvoGalLibrary::WorkoutType;

// Every workout type the device knows, in the order the lists go through them.
constexpr std::array<WorkoutType, 12> kWorkoutTypes = {{
    {0, 0, 0},
    {0, 0, 1},
    {0, 5, 0},
    {0, 5, 1},
    {0, 6, 0},
    {0, 6, 1},
    {1, 0, 0},
    {1, 0, 1},
    {1, 5, 0},
    {1, 5, 1},
    {1, 6, 0},
    {1, 6, 1},
}};

// Kind numbers handed to m_library.deleteFile. deleteKindOf picks among the workout kinds by a
// type's byte1, and deleteAll uses that choice. deleteWorkouts passes kDeleteWorkout for every id.
constexpr int kDeleteActivity = 30;
constexpr int kDeleteWorkout = 21;
constexpr int kDeleteWorkoutType5 = 36;
constexpr int kDeleteWorkoutType6 = 35;

// No device folder holds more files than this; a larger count from the library is cut here
// rather than asked for name by name.
constexpr quint32 kMaxListedFiles = 65535;

// getTracks and getWorkouts compare these against lower-cased file names, so they must stay lower
// case. storeStagedWorkouts compares kWorkoutSuffix without lowering.
const QString kActivitySuffix = QStringLiteral(".gal");
const QString kWorkoutSuffix = QStringLiteral(".wkt");
// File names start with the time as "yyMMddHHmmss": the ids are the time read with the century.
const QString kFileTimeFormat = QStringLiteral("yyyyMMddHHmmss");
// readActivity puts this before the 12-character name head to parse the id, and fileNameOfId cuts
// as many characters off the formatted time. Example: "230415103000.gal" is parsed as
// "20230415103000".
const QString kCentury = QStringLiteral("20");
constexpr qsizetype kFileTimeLength = 12;

// Compared with the model name from getName: both pick an image name when no release file exists,
// and Kavel20plus with boot loader kBootLoaderOnlyIap takes the boot-loader-only path.
const QString kKavel20plus = QStringLiteral("Kavel20plus");
const QString kKavel21 = QStringLiteral("Kavel21");
// The image size a firmware package without its release file is taken to have (962 KiB).
constexpr int kDefaultImageSize = 962 * 1024;
constexpr int kKiB = 1024;
// Reported by getLaunchsec when the device file has no [LaunchSec] Version.
const QString kNoLaunchSecVersion = QStringLiteral("0.0.0.0");
// A language version "01020304" adds ".1234" to the OS version.
constexpr qsizetype kLanguageVersionLength = 8;
// getOS turns each two-character piece into a number, which drops leading zeros: "10020304" gives
// 10, 2, 3 and 4, so ".10234" is added.
constexpr qsizetype kLanguageVersionPiece = 2;

// Both profile files live in the temporary folder under fixed names; removeStale clears an earlier
// one before each use.
const QString kReadProfileFile = QStringLiteral("pfread.ini");
// The folder, laid out as the drive, that a share import is staged in.
const QString kShareStaging = QStringLiteral("galshare");
// The folder of an export's files before they go into the folder its user chose, one for each
// export.
const QString kExportStaging = QStringLiteral("galexport-XXXXXX");
const QString kWriteProfileFile = QStringLiteral("pfwrite.ini");
const QString kProfileGroup = QStringLiteral("General");
const QString kLanguageKey = QStringLiteral("Sys-langCode");
const QString kDefaultLanguage = QStringLiteral("eng");
// Passed to readWorkoutName when the device profile could not be read at all; kDefaultLanguage is
// used instead when the profile reads but names no language.
const QString kUnknownLanguage = QStringLiteral("UNK");
const QString kNoWorkoutName = QStringLiteral("workout");

// The answer of the library's profile update that makes the device synchronise its profile.
constexpr int kProfileMustSync = 2;
// startTotalUpdate sets this before updateProfile may replace it with the library's answer;
// prepareImageBinary tells buildImage whether the state equals kProfileMustSync.
constexpr int kProfileSyncStarted = 1;

// [IMG] UpdateMethod: the device takes its image from the drive, or restarts into its updater.
constexpr int kUpdateByFile = 1;
// Compared with the UpdateMethod read from the device file; any other value leaves a total update
// after its boot loader step and makes _restoreFactory return false.
constexpr int kUpdateOnDevice = 2;
const QString kUpdateTrigger = QStringLiteral("update.ini");
const QString kIapFile = QStringLiteral("iap.bin");
const QString kLangFolder = QStringLiteral("Lang");
// Carries a leading slash so that it can be appended to a folder; listsUpdate strips it with
// mid(1) to compare it with zip entry names.
const QString kReleaseFile = QStringLiteral("/release.ini");
// A Kavel20plus with this boot loader takes only the boot loader from a package.
const QString kBootLoaderOnlyIap = QStringLiteral("Z417");
constexpr int kProductIdLength = 4;

// The updater's flash: the external flash in 4096-byte blocks numbered by 16 bits, the
// internal one in 2048-byte blocks.
constexpr int kFlashBlockSize = 4096;
// Block numbers run from 0 to 0xFFFF, so the external flash is 65536 blocks of 4096 bytes;
// imageSizeOf derives its 262144 KiB limit from the same two values.
constexpr int kMaxFlashBlock = 0xFFFF;
// Region numbers handed to the SCSI service's flash writes: writeExternal and writeExternalFlash
// use the external one, writeInternalFlash the internal one.
constexpr quint8 kExternalFlashRegion = 15;
constexpr int kInternalFlashRegion = 12;
constexpr int kInternalFlashBlockSize = 2048;
// The vendor command that starts the updater on what was written.
constexpr std::array<quint8, 10> kNotifyIapUpdate = {0x28, 0, 0, 0, 0, 0, 0x1A, 0, 0x01, 0};
// The buffer readClient fills with the device's answer to kNotifyIapUpdate; the answer itself is
// not looked at.
constexpr qsizetype kNotifyAnswerLength = 512;

// The flash block of a release file's start address; false, logged, for an address that no
// release file gave, that is not at a block start or beyond the blocks the updater numbers.
bool startBlockOf(int address, bool known, const char *what, int &block)
{
    // block is set even when the check fails. Example: 0x100000 (1048576) gives block 256 with no
    // remainder and passes; 0x100800 leaves 2048 over and fails.
    block = address / kFlashBlockSize;
    if (known && address % kFlashBlockSize == 0 && block <= kMaxFlashBlock)
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoGal) << "no usable" << what << "start address" << Qt::hex << address << "known" << known;
    return false;
}
// A font file's first bytes tell whether the device holds the same one.
constexpr qint64 kFontIdLength = 4;

// Types with byte1 0 fall to kDeleteWorkout, as do any other values.
int deleteKindOf(WorkoutType type)
{
    switch (type.byte1) {
    case 5:
        return kDeleteWorkoutType5;
    case 6:
        return kDeleteWorkoutType6;
    default:
        return kDeleteWorkout;
    }
}

// The seconds are unsigned 32-bit, so the latest time is 2^32-1 seconds after the epoch, in UTC.
QDateTime utcTime(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
}

// The file name of an item id, as the device named the file when it stored it.
QString fileNameOfId(int id, const QString &suffix)
{
    // The id goes through quint32 so that a negative int keeps its bit pattern as a large count of
    // seconds. It reverses readActivity: the time is formatted as yyyyMMddHHmmss and the century
    // cut off, so the id of "230415103000.gal" gives back that name.
    return OrvoUtility::timeToString(qint64(quint32(id)), kFileTimeFormat).mid(kCentury.size()) + suffix;
}

QString tmpFile(const QString &name)
{
    // The name is joined with '/' and the whole path is then given the platform's separators.
    return QDir::toNativeSeparators(OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + name);
}

// Removes a file left from an earlier call; false when it stays.
bool removeStale(const QString &path, std::source_location caller = std::source_location::current())
{
    // A path that does not exist counts as removed.
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return true;
    ORVO_TRACE_WARNING_AT(lcOrvoGal, caller) << "can not remove the earlier" << path;
    return false;
}

// A hexadecimal address of a release file; unknown when the text is none.
void readAddress(const QString &text, int &address, bool &known)
{
    // Read as hexadecimal: "1000" gives 4096. Empty text, non-hex text and values above INT_MAX
    // all give address 0 and known false, which startBlockOf refuses.
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    known = ok && value <= uint(std::numeric_limits<int>::max());
    address = known ? int(value) : 0;
}

// The release file gives KiB. An image larger than the external flash it is written to is
// none: 0, which no image fits.
int imageSizeOf(const QString &text)
{
    // (0xFFFF + 1) * (4096 / 1024) = 262144 KiB. Example: "962" gives 962 * 1024 = 985088 bytes;
    // "300000" or "abc" gives 0.
    constexpr uint kFlashKiB = uint(kMaxFlashBlock + 1) * (kFlashBlockSize / kKiB);
    bool ok = false;
    const uint kib = text.toUInt(&ok);
    if (!ok || kib > kFlashKiB) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "image size refused:" << text << "KiB";
        return 0;
    }
    return int(kib) * kKiB;
}

OrvoDeviceScriptInterface *scriptsFor(const char *call, std::source_location caller = std::source_location::current())
{
    // Callers check for null themselves: export, share import and both profile conversions fail
    // without a scripting host.
    OrvoDeviceScriptInterface *scripts = OrvoClient::deviceScripts();
    if (scripts == nullptr)
        ORVO_TRACE_WARNING_AT(lcOrvoGal, caller) << "no scripting host for" << call;
    return scripts;
}

// A font goes to the drive only while the drive still holds the device, and counts once it
// reads back whole.
bool copyFont(const QString &source, const QString &target,
              std::source_location caller = std::source_location::current())
{
    return OrvoDrive::holdsPath(target, caller) && GalVerifiedWrite::copy(source, target);
}

} // namespace

OrvoGalDevice::OrvoGalDevice() = default;

OrvoGalDevice::~OrvoGalDevice() = default;

OrvoDeviceService *OrvoGalDevice::deviceService()
{
    // An override set by useDeviceService wins; while none is set, the base class's service is
    // used. The pointer is atomic, so the swap needs no lock.
    OrvoDeviceService *used = m_usedService.load();
    return used != nullptr ? used : OrvoDeviceImpl::deviceService();
}

void OrvoGalDevice::useDeviceService(OrvoDeviceService *service)
{
    m_usedService.store(service);
}

bool OrvoGalDevice::isIapMode()
{
    // In IAP mode the service is SCSI pass-through, so getDrive fails and every drive-based path
    // (device file, library, profile, deletion) fails with it.
    return deviceServiceType() == OrvoDeviceService::ScsiPassThroughService;
}

bool OrvoGalDevice::getDrive(QString &drive)
{
    if (isIapMode())
        return false;
    // A service that is not a file-system service has no drive path; the cast gives null and the
    // call fails.
    const auto *service = dynamic_cast<OrvoFSDeviceService *>(deviceService());
    if (service == nullptr)
        return false;
    drive = service->drivePath();
    return true;
}

bool OrvoGalDevice::deviceRoot(QString &root)
{
    QString drive;
    if (!getDrive(drive) || drive.isEmpty())
        return false;
    // Callers that join names onto the root expect it to end with the native separator.
    root = OrvoUtility::appendChar(drive, QDir::separator());
    return true;
}

bool OrvoGalDevice::loadDeviceInfo()
{
    QMutexLocker lock(&m_mutex);
    return loadInfoLocked();
}

bool OrvoGalDevice::loadInfoLocked()
{
    // IAP mode returns before m_infoLoaded is set, so the file is still read once the device is
    // back on the drive.
    if (isIapMode())
        return false;
    // Read once: a device without its file is not asked again.
    m_infoLoaded = true;
    QString drive;
    if (!getDrive(drive))
        return false;
    const QString path = OrvoUtility::findDeviceIni(drive);
    if (path.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no device.ini on" << drive;
        return false;
    }
    return readDeviceIni(path);
}

bool OrvoGalDevice::readDeviceIni(const QString &path)
{
    // UpdateMethod is only set when the key exists, so an absent key leaves the value as it was;
    // text that is not a number gives 0, which matches neither update method.
    OrvoDeviceIniFile file(path);
    if (!file.load())
        return false;
    const QString version = QStringLiteral("Version");
    m_info.uuid = file.value(QStringLiteral("UUID"), QStringLiteral("UUID"));
    m_info.osVersion = file.value(QStringLiteral("OS"), version);
    m_info.minOrvoVersion = file.value(QStringLiteral("Orvo"), version);
    m_info.bootLoaderVersion = file.value(QStringLiteral("BootLoader"), version);
    const QString img = QStringLiteral("IMG");
    const QString updateMethod = QStringLiteral("UpdateMethod");
    if (file.contains(img, updateMethod))
        m_info.updateMethod = int(file.value(img, updateMethod).toUInt());
    m_info.languageVersion = file.value(img, QStringLiteral("LangVersion"));
    m_info.capability = file.value(QStringLiteral("CAP"), QStringLiteral("COM"));
    m_info.launchSecVersion = file.value(QStringLiteral("LaunchSec"), version);
    if (m_info.launchSecVersion.isEmpty())
        m_info.launchSecVersion = kNoLaunchSecVersion;
    // Trimmed because registerIapDeviceInfo uses it as the match string of the IAP row.
    m_info.iapName = file.value(QStringLiteral("IAP"), QStringLiteral("NAME")).trimmed();
    return true;
}

// Returns a copy taken under m_mutex, loading the file first if needed, so callers work on a
// snapshot that a later load cannot change under them.
OrvoGalDevice::DeviceInfo OrvoGalDevice::deviceInfo()
{
    QMutexLocker lock(&m_mutex);
    if (!m_infoLoaded)
        loadInfoLocked();
    return m_info;
}

bool OrvoGalDevice::getUUID(QString &uuid)
{
    // Read once on the drive, so that the updater, which cannot be read, answers from it.
    const DeviceInfo info = deviceInfo();
    if (isIapMode()) {
        uuid = info.uuid;
        return true;
    }
    // Read afresh, as the drive check reads it: the page shows the device the drive holds now.
    QString drive;
    // No drive or no device file gives an empty path, and then an empty UUID; the call still
    // answers true.
    const QString path = getDrive(drive) ? OrvoUtility::findDeviceIni(drive) : QString();
    OrvoDeviceIniFile file(path);
    uuid = !path.isEmpty() && file.load() ? file.value(QStringLiteral("UUID"), QStringLiteral("UUID")) : QString();
    return true;
}

bool OrvoGalDevice::getInternalStorage(qint64 &total, qint64 &free)
{
    QString drive;
    if (!getDrive(drive))
        return false;
    quint64 totalBytes = 0;
    quint64 freeBytes = 0;
    if (!OrvoPlatform().getDiskSpace(drive, totalBytes, freeBytes))
        return false;
    total = qint64(totalBytes);
    free = qint64(freeBytes);
    return true;
}

// Example: OS "2.10", boot loader "V1.05" and language "01020304" give "2.10.1.05.1234". Without a
// boot loader version the answer is false but version already holds the bare OS version; a
// language version of another length adds nothing.
bool OrvoGalDevice::getOS(QString &version)
{
    const DeviceInfo info = deviceInfo();
    version = info.osVersion;
    if (info.bootLoaderVersion.isEmpty())
        return false;
    version += QLatin1Char('.') + info.bootLoaderVersion.mid(1);
    if (info.languageVersion.size() == kLanguageVersionLength) {
        QString numbers;
        for (qsizetype at = 0; at < kLanguageVersionLength; at += kLanguageVersionPiece)
            numbers += QString::number(info.languageVersion.mid(at, kLanguageVersionPiece).toInt());
        version += QLatin1Char('.') + numbers;
    }
    return true;
}

bool OrvoGalDevice::getBootloader(QString &version)
{
    version = deviceInfo().bootLoaderVersion;
    return !version.isEmpty();
}

// The firmware version is the bare OS version; startTotalUpdate compares it with the release
// file's OS version to decide whether the image is new.
bool OrvoGalDevice::getTotal(QString &version)
{
    version = deviceInfo().osVersion;
    return true;
}

bool OrvoGalDevice::getLaunchsec(QString &version)
{
    version = deviceInfo().launchSecVersion;
    return true;
}

bool OrvoGalDevice::getAP(QString &version)
{
    // The device has no application image of its own.
    version.clear();
    return true;
}

QString OrvoGalDevice::getMinOrvoVer()
{
    QMutexLocker lock(&m_mutex);
    // The settings file speaks for a device whose own file names no version, once.
    if (!m_infoLoaded) {
        loadInfoLocked();
        if (m_info.minOrvoVersion.isEmpty())
            m_info.minOrvoVersion = OrvoClient::getMinOrvoVer();
    }
    return m_info.minOrvoVersion;
}

// Nothing is read from the drive: the model comes from the service's device info, and is empty
// with false when there is no service or no info.
bool OrvoGalDevice::getName(QString &model)
{
    OrvoDeviceService *service = deviceService();
    const OrvoDeviceInfo *info = service ? service->deviceInfo() : nullptr;
    model = info ? info->modelName : QString();
    return info != nullptr;
}

// No component has a version of its own here; every name gives an empty string.
QString OrvoGalDevice::getComponentVersion(const QString &)
{
    return QString();
}

// Unlike the device file's other values, a missing capability is filled from the base client's
// answer and kept, so later calls skip the base client.
QString OrvoGalDevice::getCapability()
{
    QMutexLocker lock(&m_mutex);
    if (!m_infoLoaded)
        loadInfoLocked();
    if (m_info.capability.isEmpty())
        m_info.capability = OrvoClient::getCapability();
    return m_info.capability;
}

// getName runs before the lock is taken. The meta info is kept in m_imageMeta and a copy returned,
// so values not set below stay from the previous call.
OrvoImageMetaInfo OrvoGalDevice::getImageMetaInfo(const QString &releaseIni)
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "getImageMetaInfo from " << releaseIni;
    QString model;
    getName(model);
    QMutexLocker lock(&m_mutex);
    // A release file that fails to load is still read field by field after the warning.
    if (QFileInfo(releaseIni).isFile()) {
        OrvoDeviceIniFile file(releaseIni);
        if (!file.load())
            ORVO_TRACE_WARNING(lcOrvoGal) << "release file not read:" << releaseIni;
        const QString img = QStringLiteral("IMG");
        const QString version = QStringLiteral("Version");
        m_imageMeta.imageName = file.value(img, QStringLiteral("Name"));
        m_imageMeta.imageSize = imageSizeOf(file.value(img, QStringLiteral("Size")));
        readAddress(file.value(img, QStringLiteral("Ext_FlashImageStartAddr")), m_imageMeta.extFlashImageStart,
                    m_imageMeta.extFlashImageStartKnown);
        readAddress(file.value(img, QStringLiteral("Ext_FlashLangStartAddr")), m_imageMeta.extFlashLanguageStart,
                    m_imageMeta.extFlashLanguageStartKnown);
        m_imageMeta.languageVersion = file.value(img, QStringLiteral("LangVersion"));
        m_imageMeta.osVersion = file.value(QStringLiteral("OS"), version);
        m_imageMeta.bootLoaderVersion = file.value(QStringLiteral("BootLoader"), version);
        return m_imageMeta;
    }
    // The start addresses stay those of the last release file read, or unknown.
    m_imageMeta.imageSize = kDefaultImageSize;
    m_imageMeta.languageVersion.clear();
    // Models other than these two keep the image name of the last release file; the OS and boot
    // loader versions also stay those last read.
    if (model == kKavel20plus)
        m_imageMeta.imageName = QStringLiteral("TrevanisPlus");
    else if (model == kKavel21)
        m_imageMeta.imageName = QStringLiteral("TrevanisBR");
    return m_imageMeta;
}

QString OrvoGalDevice::langVersion()
{
    return deviceInfo().languageVersion;
}

int OrvoGalDevice::updateMethod()
{
    return deviceInfo().updateMethod;
}

// Every m_library call takes m_libraryHome as its root, so each listing, deletion and export path
// sets it from the current drive first.
void OrvoGalDevice::setLibraryHome(const QString &root)
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "library home" << root;
    m_libraryHome = root;
}

// std::nullopt says the library could not count, which differs from an empty folder. Names are
// asked for by 1-based index; a name that cannot be read is skipped, so the list can be shorter
// than the count. Example: a count of 70000 lists 65535 names.
std::optional<QStringList> OrvoGalDevice::listActivityFiles()
{
    quint32 count = 0;
    if (!m_library.activityCount(m_libraryHome, count))
        return std::nullopt;
    if (count > kMaxListedFiles) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "library counts" << count << "activities; the first" << kMaxListedFiles
                                      << "are listed";
        count = kMaxListedFiles;
    }
    QStringList names;
    names.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        if (m_library.activityFileName(m_libraryHome, i + 1, name))
            names.append(name);
        else
            ORVO_TRACE_WARNING(lcOrvoGal) << "error get #" << i << "activity file name";
    }
    return names;
}

// Same scheme as listActivityFiles, per workout type: nullopt when the count fails, 1-based
// indexes, unreadable names skipped.
std::optional<QStringList> OrvoGalDevice::listWorkoutFiles(WorkoutType type)
{
    quint32 count = 0;
    if (!m_library.workoutCount(m_libraryHome, type, count))
        return std::nullopt;
    if (count > kMaxListedFiles) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "library counts" << count << "workouts; the first" << kMaxListedFiles
                                      << "are listed";
        count = kMaxListedFiles;
    }
    QStringList names;
    names.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        if (m_library.workoutFileName(m_libraryHome, i + 1, type, name))
            names.append(name);
        else
            ORVO_TRACE_WARNING(lcOrvoGal) << "error get #" << i << "workout file name";
    }
    return names;
}

// The id comes from the file name and the rest from the header; a header that does not parse ends
// the read with false, while a missing or bad summary lap still gives true, only without times and
// length.
bool OrvoGalDevice::readActivity(const QString &name, OrvoClientData &record)
{
    QByteArray header;
    if (!m_library.activityContent(m_libraryHome, name, header))
        return false;
    OrvoByteReader reader(header);
    GalActivityContent content;
    if (!parseGalActivityContent(reader, content)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << name << ": header of" << header.size() << "bytes, expected"
                                      << GalActivityContent::kSize;
        return false;
    }
    // The id is the time parsed from the first 12 characters with the century in front; a name
    // whose head is no such time gives whatever stringToTime answers for it.
    record.id = int(OrvoUtility::stringToTime(kCentury + name.left(kFileTimeLength), kFileTimeFormat));
    // A stored name length beyond the header's capacity is only logged; the name used is the one
    // parseGalActivityContent holds.
    if (content.hasName() && content.storedNameLength > GalActivityContent::kNameCapacity)
        ORVO_TRACE_WARNING(lcOrvoGal) << name << ": name length" << content.storedNameLength
                                      << "at offset 62 runs past the header; cut to"
                                      << GalActivityContent::kNameCapacity;
    record.name = QString::fromLatin1(content.name);
    record.uploaded = content.uploaded();
    record.activityType = content.activityType;

    QByteArray lapBytes;
    if (!m_library.summaryLapContent(m_libraryHome, name, lapBytes))
        return true;
    OrvoByteReader lapReader(lapBytes);
    GalSummaryLap lap;
    if (parseGalSummaryLap(lapReader, lap)) {
        record.startTime = utcTime(lap.start);
        record.endTime = utcTime(lap.end);
        record.totalLength = lap.distance;
    }
    return true;
}

// Unlike readActivity, the id comes from the template, not the file name; a name that cannot be
// read becomes kNoWorkoutName, while an unreadable or short template skips the workout.
bool OrvoGalDevice::readWorkout(WorkoutType type, const QString &name, const QString &language, OrvoClientData &record)
{
    QByteArray bytes;
    if (!m_library.readTemplate(m_libraryHome, name, type, bytes)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "ReadTemplateWKT failed" << name;
        return false;
    }
    OrvoByteReader reader(bytes);
    GalWorkoutTemplate workoutTemplate;
    if (!parseGalWorkoutTemplate(reader, workoutTemplate)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << name << ": template of" << bytes.size() << "bytes, expected"
                                      << GalWorkoutTemplate::kSize;
        return false;
    }
    QByteArray blob;
    if (m_library.readWorkoutName(m_libraryHome, name, type, language, blob)) {
        ORVO_TRACE_DEBUG(lcOrvoGal) << "bitfont size :" << workoutTemplate.nameIsImage() << blob.size();
        QString code;
        // The template says whether the name is drawn or text: a drawn name becomes an image
        // through PNG, a text name is decoded from the bitfont.
        if (workoutTemplate.nameIsImage()) {
            record.nameImage = QImage::fromData(bitfontToPng(blob, code), "PNG");
        } else {
            record.name = bitfontToText(blob, code);
            ORVO_TRACE_DEBUG(lcOrvoGal) << "workout name" << record.name << "|";
        }
    } else {
        ORVO_TRACE_WARNING(lcOrvoGal) << "ReadWKTName failed" << name;
        record.name = kNoWorkoutName;
    }
    record.id = int(workoutTemplate.id);
    record.itemId = record.id;
    if (workoutTemplate.hasTime())
        record.startTime = utcTime(workoutTemplate.time);
    record.activityType = workoutTemplate.activityType();
    record.workoutType = workoutTemplate.workoutType();
    record.subType = workoutTemplate.subType();
    return true;
}

// Appends to items without clearing them. A failed listing gives no rides rather than an error,
// and files without the .gal suffix, compared without case, are passed over.
void OrvoGalDevice::getTracks(QVector<OrvoClientData> &items)
{
    QString drive;
    getDrive(drive);
    setLibraryHome(drive);
    const QStringList names = listActivityFiles().value_or(QStringList());
    for (const QString &name : names) {
        if (!name.toLower().endsWith(kActivitySuffix))
            continue;
        OrvoClientData record;
        if (!readActivity(name, record))
            continue;
        record.kind = OrvoClientData::KindRide;
        items.append(record);
    }
}

// Goes through the twelve kWorkoutTypes in order and appends, so the same items list gathers every
// type; a type whose list fails adds nothing.
void OrvoGalDevice::getWorkouts(QVector<OrvoClientData> &items)
{
    QString drive;
    getDrive(drive);
    setLibraryHome(drive);
    // The names are asked for in the device's language; one profile read serves the whole list.
    QStringList languages;
    const QString language =
        getLanguageOnDevice(languages) && !languages.isEmpty() ? languages.first() : kUnknownLanguage;
    for (const WorkoutType type : kWorkoutTypes) {
        const QStringList names = listWorkoutFiles(type).value_or(QStringList());
        for (const QString &name : names) {
            if (!name.toLower().endsWith(kWorkoutSuffix))
                continue;
            OrvoClientData record;
            if (!readWorkout(type, name, language, record))
                continue;
            record.kind = OrvoClientData::KindWorkout;
            items.append(record);
        }
    }
}

bool OrvoGalDevice::deletePOIs(const QVector<int> &)
{
    const OrvoDrive actionDrive(deviceService());
    return true;
}

bool OrvoGalDevice::deleteRoutes(const QVector<int> &)
{
    const OrvoDrive actionDrive(deviceService());
    return true;
}

// Each file goes only while the drive still holds this device: a drive pulled or replaced by
// another device between two files keeps every file it holds. A deletion that does not end with
// every file gone says how many of the items (named by items) went.
bool OrvoGalDevice::deleteNamed(const OrvoDrive &actionDrive, const QVector<int> &ids, const QString &suffix, int kind,
                                const QString &items)
{
    // Example: five ids and a drive that goes before the fourth file gives deletionCut(3, 5,
    // items) and false. A single failed deletion sets the reason but the loop goes on, and
    // progress steps once per id either way.
    qsizetype deleted = 0;
    QString drive;
    if (!actionDrive.heldRoot(drive))
        return deletionCut(deleted, ids.size(), items);
    setLibraryHome(drive);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (!actionDrive.heldRoot(drive))
            return deletionCut(deleted, ids.size(), items);
        const QString name = fileNameOfId(ids.at(i), suffix);
        if (m_library.deleteFile(m_libraryHome, kind, name)) {
            ++deleted;
        } else {
            ORVO_TRACE_WARNING(lcOrvoGal) << "DeleteGALFile failed for" << name;
            setErrorReason(QStringLiteral("Not everything chosen could be deleted from the device."));
        }
        stepProgress(i + 1, ids.size());
    }
    if (deleted < ids.size())
        addActionNote(deletedNote(deleted, ids.size(), items));
    return deleted == ids.size();
}

// Used whenever the held drive is gone: sets the unplugged reason, records how many of total went,
// and answers false.
bool OrvoGalDevice::deletionCut(qsizetype deleted, qsizetype total, const QString &items)
{
    setErrorReason(unpluggedBefore(QStringLiteral("the deletion ended")));
    addActionNote(deletedNote(deleted, total, items));
    return false;
}

bool OrvoGalDevice::deleteTracks(const QVector<int> &ids)
{
    const OrvoDrive actionDrive(deviceService());
    return deleteNamed(actionDrive, ids, kActivitySuffix, kDeleteActivity, QStringLiteral("rides"));
}

bool OrvoGalDevice::deleteWorkouts(const QVector<int> &ids)
{
    const OrvoDrive actionDrive(deviceService());
    return deleteNamed(actionDrive, ids, kWorkoutSuffix, kDeleteWorkout, QStringLiteral("workouts"));
}

// Every file of the drive's lists goes, each only while the drive still holds this device.
bool OrvoGalDevice::deleteAll()
{
    // Every name is listed before the first deletion, and the names are not filtered by suffix as
    // getTracks and getWorkouts do. The answer is true only when every list read and every listed
    // file went.
    const OrvoDrive actionDrive(deviceService());
    QString drive;
    if (!actionDrive.heldRoot(drive)) {
        setErrorReason(unpluggedBefore(QStringLiteral("the deletion ended")));
        return false;
    }
    setLibraryHome(drive);
    // A folder that could not be listed was not emptied: a drive that went is not an empty one.
    bool listed = true;
    QVector<std::pair<int, QString>> files;
    // listed turns false for good once any list is nullopt; that list still adds no names, so the
    // rest are deleted.
    const auto add = [&listed, &files](int kind, const std::optional<QStringList> &names) {
        listed = listed && names.has_value();
        for (const QString &name : names.value_or(QStringList()))
            files.append({kind, name});
    };
    add(kDeleteActivity, listActivityFiles());
    for (const WorkoutType type : kWorkoutTypes)
        add(deleteKindOf(type), listWorkoutFiles(type));
    const QString items = QStringLiteral("rides and workouts");
    qsizetype deleted = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!actionDrive.heldRoot(drive))
            return deletionCut(deleted, files.size(), items);
        if (m_library.deleteFile(m_libraryHome, files.at(i).first, files.at(i).second)) {
            ++deleted;
        } else {
            ORVO_TRACE_WARNING(lcOrvoGal) << "DeleteGALFile failed for" << files.at(i).second;
            setErrorReason(QStringLiteral("Not every ride and workout could be deleted from the device."));
        }
        stepProgress(i + 1, files.size());
    }
    if (deleted < files.size())
        addActionNote(deletedNote(deleted, files.size(), items));
    return listed && deleted == files.size();
}

// The activities are exported on this computer first: each then goes into the folder as a new
// file, never in place of one there.
QStringList OrvoGalDevice::_exportTrack(const QString &folder)
{
    // The staging folder sits in the temporary folder with its XXXXXX made unique, and
    // QTemporaryDir removes it when the function returns.
    const QTemporaryDir staging(tmpFile(kExportStaging));
    if (!staging.isValid() || !QDir().mkpath(folder)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no folder to export into:" << folder;
        setErrorReason(QStringLiteral("The folder %1 could not be made.").arg(folder));
        return {};
    }
    QStringList staged;
    if (!exportActivities(staging.path(), staged))
        return {};
    return copyExportedFiles(staged, folder);
}

bool OrvoGalDevice::exportActivities(const QString &folder, QStringList &files)
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "saveDeviceRawData";
    OrvoDeviceScriptInterface *scripts = scriptsFor("ExportKrm");
    QString root;
    if (scripts == nullptr) {
        setError(true);
        return false;
    }
    if (!deviceRoot(root)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no drive to export from";
        setErrorReason(QStringLiteral("The device is no longer connected."));
        return false;
    }
    QString model;
    getName(model);
    QString os;
    getTotal(os);
    // Example: OS "2.10" and program version "5.3" give "1.0.0.2.10 Orvo5.3".
    const QString version = QStringLiteral("1.0.0.%1 Orvo%2").arg(os, OrvoEnv::version());
    // An empty path, when the profile could not be read, is still handed to the script.
    const QString profile = readProfileIni(root);
    if (!scripts->exportKrm(folder, model, version, profile, root, files)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "ExportKrm failed";
        files.clear();
        setErrorReason(QStringLiteral("The rides could not be read from the device and written to %1.").arg(folder));
        return false;
    }
    return true;
}

// The second parameter is ignored. The work folder is named by the current UTC seconds and removed
// on every path after it was made; the zip lands beside it in the temporary folder.
bool OrvoGalDevice::prepareUploadData(QString &path, bool)
{
    QString drive;
    getDrive(drive);
    setLibraryHome(drive);
    setProgress(0.05f);
    const qint64 now = OrvoDeviceWaits::current().currentUtc().toSecsSinceEpoch();
    const QString work =
        QDir(OrvoEnv::instance()->tmpDir()).absoluteFilePath(QStringLiteral("OrvoExportTmp%1").arg(quint64(now)));
    if (!QDir().mkpath(work)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "can not make" << work;
        return false;
    }
    setProgress(0.2f);
    // A failed export is no empty one: the answer is false, not a package without the rides.
    QStringList exported;
    bool made = exportActivities(work, exported);
    setProgress(0.8f);
    // Only files at the top of the work folder go into the zip, by name order.
    const QStringList names = QDir(work).entryList(QDir::Files, QDir::Name);
    if (made && names.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no ride to put in an upload package";
        setErrorReason(QStringLiteral("The device holds no ride; no upload package was made."));
        made = false;
    }
    if (made) {
        // cleanPath resolves "work/../name" to the temporary folder itself, so the package does
        // not sit inside the folder deleted below.
        const QString zip = QDir::cleanPath(work + QStringLiteral("/../") + OrvoEnv::instance()->uploadFileName());
        removeStale(zip);
        made = OrvoZipUtil().compress(zip, work, names);
        if (made) {
            path = zip;
        } else {
            ORVO_TRACE_WARNING(lcOrvoGal) << "upload zip not made:" << zip;
            setErrorReason(QStringLiteral("The upload package %1 could not be written.").arg(zip));
        }
    }
    // A folder that stays is only logged; the answer depends on the zip alone.
    if (!OrvoUtility::deleteFolderTree(work))
        ORVO_TRACE_WARNING(lcOrvoGal) << "work folder left:" << work;
    setProgress(1.0f);
    return made;
}

// The scripting host stores the package's workouts into a folder of this computer laid out as the
// drive; each then reaches the drive only while the drive still holds this device. True when the
// host took the whole package and the drive every workout; a part import names in its log line,
// which the page shows, the workouts stored and those not.
bool OrvoGalDevice::setShareData(const QString &zipFile)
{
    // The staging folder is emptied before the host writes into it and removed afterwards, so
    // workouts of an earlier import never reach this drive.
    const OrvoDrive actionDrive(deviceService());
    QString drive;
    if (!actionDrive.heldRoot(drive))
        return false;
    OrvoDeviceScriptInterface *scripts = scriptsFor("galSetShareData");
    const QString staging = tmpFile(kShareStaging);
    if (scripts == nullptr || !OrvoUtility::removeFolder(staging) || !QDir().mkpath(staging))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "gal setShareData";
    const bool took = scripts->galSetShareData(staging, zipFile);
    QStringList stored;
    QStringList refused;
    storeStagedWorkouts(actionDrive, staging, stored, refused);
    OrvoUtility::removeFolder(staging);
    if (!took && stored.isEmpty() && refused.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "nothing imported from" << zipFile;
        setErrorReason(QStringLiteral("The package holds no workout this device takes, or it is damaged."));
        return false;
    }
    // A host that did not take the whole package left out workouts it did not count.
    const QString uncounted = took ? QString() : QStringLiteral("the workouts the device cannot take");
    // A host that took the package but whose workouts did not all reach the drive gives false, as
    // does a host that took only part of it.
    const bool whole = took && refused.isEmpty();
    if (!whole) {
        const QString imported = importedNote(stored, refused, uncounted);
        ORVO_TRACE_CRITICAL(lcOrvoGal) << qPrintable(imported);
        setErrorReason(QStringLiteral("Not every workout of the package could be imported."));
        addActionNote(imported);
    }
    return whole;
}

// Walks the staging tree in sorted order and keeps each workout's path below the staging folder as
// its path below the drive root. Once the held drive is gone, every later workout lands in
// refused.
void OrvoGalDevice::storeStagedWorkouts(const OrvoDrive &actionDrive, const QString &staging, QStringList &stored,
                                        QStringList &refused)
{
    QStringList staged;
    OrvoUtility::listFilesRecursive(staging, staged);
    staged.sort();
    for (const QString &path : std::as_const(staged)) {
        const QString name = QDir(staging).relativeFilePath(path);
        if (!name.endsWith(kWorkoutSuffix))
            continue;
        QString drive;
        const QString target = actionDrive.heldRoot(drive) ? QDir(drive).filePath(name) : QString();
        if (!target.isEmpty() && OrvoUtility::makeFolderBelow(drive, QFileInfo(target).path()) &&
            GalVerifiedWrite::copy(path, target))
            stored << name;
        else
            refused << name;
    }
}

bool OrvoGalDevice::eject()
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "OrvoGalDevice::eject()";
    return ejectDrive();
}

// Answers the path of the profile read, or an empty string when the old file stays or the library
// cannot read the profile.
QString OrvoGalDevice::readProfileIni(const QString &devicePath)
{
    const QString read = tmpFile(kReadProfileFile);
    // A failed read must never leave an earlier device's profile to be taken for this one.
    if (!removeStale(read) || !m_library.getProfile(devicePath, read))
        return QString();
    return read;
}

bool OrvoGalDevice::prepareUploadProfile(const QString &file)
{
    QString root;
    if (!deviceRoot(root)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no drive to read the profile from";
        return false;
    }
    const QString read = readProfileIni(root);
    OrvoDeviceScriptInterface *scripts = scriptsFor("CreateProfileXml");
    ORVO_TRACE_DEBUG(lcOrvoGal) << "GIL for CreateProfileXml";
    // The XML is written only from a profile read just now; a missing host and a failed conversion
    // set the same reason.
    if (!read.isEmpty() && scripts != nullptr && scripts->createProfileXml(read, file))
        return true;
    setErrorReason(QStringLiteral("The device's profile could not be read."));
    return false;
}

// Order: the drive is checked, the stale file is removed, the script writes the new settings file,
// the drive is checked again, and only then does the library write it to the device root.
bool OrvoGalDevice::saveProfile(const QMap<QString, QString> &values)
{
    const OrvoDrive actionDrive(deviceService());
    QString drive;
    QString root;
    if (!actionDrive.heldRoot(drive) || !deviceRoot(root)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no drive to write the profile to";
        return false;
    }
    // The script writes the keys and values side by side; QMap's keys() and values() come in the
    // same key order.
    const QString write = tmpFile(kWriteProfileFile);
    OrvoDeviceScriptInterface *scripts = scriptsFor("CreateProfileIni");
    if (!removeStale(write) || scripts == nullptr)
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "GIL for CreateProfileIni";
    if (!scripts->createProfileIni(values.keys(), values.values(), write))
        return false;
    // The script may have taken a while: the drive is asked again right before the write.
    if (!actionDrive.heldRoot(drive))
        return false;
    if (m_library.refreshProfile(root, write))
        return true;
    setErrorReason(QStringLiteral("The profile could not be written to the device."));
    return false;
}

bool OrvoGalDevice::getLanguageOnDevice(QStringList &languages)
{
    // The updater cannot be read: the language of the last read stands.
    if (isIapMode()) {
        QMutexLocker lock(&m_mutex);
        // Appends to languages rather than replacing them; the cached list is empty until one read
        // on the drive has succeeded.
        languages.append(m_deviceLanguages);
        return true;
    }
    QString root;
    if (!deviceRoot(root))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "getLanguageOnDevice: GAL_GetProfile";
    const QString read = readProfileIni(root);
    if (read.isEmpty())
        return false;
    OrvoDeviceIniFile profile(read);
    if (!profile.load())
        return false;
    // Only one language code is read, so m_deviceLanguages never holds more than one entry.
    QString code = profile.value(kProfileGroup, kLanguageKey);
    if (code.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "no language on device , set to english";
        code = kDefaultLanguage;
    }
    QMutexLocker lock(&m_mutex);
    m_deviceLanguages = QStringList{code};
    languages.append(m_deviceLanguages);
    return true;
}

// One code per language: fonts are read in file-name order, and a code already found or an empty
// one is skipped.
QStringList OrvoGalDevice::languagesOnDrive()
{
    QString drive;
    if (!getDrive(drive) || drive.isEmpty())
        return {};
    const QDir fonts(drive + QLatin1Char('/') + kLangFolder);
    QStringList codes;
    for (const QString &name : fonts.entryList({QStringLiteral("*.bft")}, QDir::Files, QDir::Name)) {
        const QString code = GalFirmwareImage::fontLanguage(fonts.filePath(name));
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    return codes;
}

OrvoProfileFields OrvoGalDevice::readProfileFields()
{
    OrvoProfileFields fields;
    // The language field offers only the languages whose fonts the drive holds.
    fields.set(OrvoProfileField::language(kLanguageKey, languagesOnDrive()));
    return fields;
}

int OrvoGalDevice::profileSyncState() const
{
    return m_profileSyncState;
}

// Builds from the fixed package folder; buildImage is told whether the library asked for a profile
// sync.
bool OrvoGalDevice::prepareImageBinary(const QStringList &languages, QByteArray &out, const OrvoImageMetaInfo &meta)
{
    return GalFirmwareImage(GalFirmwareImage::packageFolder())
        .buildImage(languages, meta, m_profileSyncState == kProfileMustSync, out);
}

bool OrvoGalDevice::prepareLangBinary(QByteArray &out)
{
    return GalFirmwareImage(GalFirmwareImage::packageFolder()).buildLanguageBinary(out);
}

// Each font is checked before its copy: a drive replaced after one font gets none of the rest.
bool OrvoGalDevice::copyLangFiles(const QString &folder, const QStringList &languages)
{
    const OrvoDrive actionDrive(deviceService());
    QString drive;
    if (!actionDrive.heldRoot(drive))
        return false;
    // The one font the package offers for these languages; an empty name means none and nothing is
    // copied.
    const QString font = GalFirmwareImage(folder).languageFont(languages);
    QFile package(font);
    if (font.isEmpty() || !package.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not open " << font;
        return false;
    }
    // Two fonts with the same name and the same first four bytes count as the same, and nothing is
    // copied.
    const QByteArray id = package.read(kFontIdLength);
    package.close();
    const QString langFolder = drive + QLatin1Char('/') + kLangFolder;
    const QString target = langFolder + QLatin1Char('/') + QFileInfo(font).fileName();
    bool changed = true;
    // When the drive holds the font, only its first bytes are compared; when it does not, the Lang
    // folder is made if needed and the font copied before the loop below.
    if (QFileInfo::exists(target)) {
        QFile onDevice(target);
        changed = onDevice.open(QIODevice::ReadOnly) && onDevice.read(kFontIdLength) != id;
    } else if (!(QFileInfo(langFolder).isDir() ||
                 (OrvoDriveStaging::stage(langFolder) && QDir(drive).mkdir(kLangFolder))) ||
               !copyFont(font, target)) {
        // Made inside the drive only: a drive that went is not made anew where it was mounted.
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "not copied:" << target;
        return false;
    }
    ORVO_TRACE_DEBUG(lcOrvoGal) << "copyLangFile=" << changed;
    if (!changed)
        return true;
    // A changed font refreshes each font name on the drive that the package folder also holds,
    // including the one just compared; fonts only in the package are not added.
    const QStringList deviceFonts = QDir(langFolder).entryList({QStringLiteral("*.bft")}, QDir::Files, QDir::Name);
    for (const QString &name : deviceFonts) {
        const QString source = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(source) && !copyFont(source, langFolder + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Called twice for an update on the device: the first call stages and, for UpdateMethod 2, leaves
// the client in STATE_TOTAL_UPDATE; the call after the restart finishes the flash. The second
// parameter is ignored.
bool OrvoGalDevice::_updateTotal(const QString &file, const QString &)
{
    const OrvoDrive actionDrive(deviceService());
    ORVO_TRACE_DEBUG(lcOrvoGal) << QStringLiteral("_updateTotal state=%1").arg(getState());
    if (getState() == STATE_TOTAL_UPDATE)
        return finishTotalUpdate();
    OrvoDriveStaging staged(actionDrive);
    FirmwareParts parts;
    // The staging learns the outcome through finish. A failure after writing began reports how
    // many parts reached the drive and what stayed staged.
    if (staged.finish(startTotalUpdate(actionDrive, file, parts)))
        return true;
    if (parts.writing)
        noteUpdateNotStarted(actionDrive, parts.copied, parts.total, staged.leftStaged());
    return false;
}

// The IAP row is removed and the state moved to out of service whether the flash ran or not, so
// the client can run again.
bool OrvoGalDevice::finishTotalUpdate()
{
    bool result = false;
    if (isIapMode()) {
        result = upgradeInIAPMode();
        ORVO_TRACE_DEBUG(lcOrvoGal) << "complete upgradeInIAPMode";
    } else {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "the device did not come back in IAP mode";
    }
    removeIapDeviceInfo();
    if (!setStateWithMatch(STATE_TOTAL_UPDATE, STATE_OUT_OF_SERVICE))
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "_updateTotal: setStateWithMatch to STATE_OUT_OF_SERVICE failed";
    return result;
}

// Looks only at the zip directory, so a damaged package is refused before anything is unpacked or
// written. Example: entries "release.ini" and "fw/iap.bin" give no top-level firmware and fail
// unless triggerOnly.
bool OrvoGalDevice::listsUpdate(const QString &file, bool triggerOnly)
{
    QStringList names;
    if (!OrvoZipUtil().entryNames(file, names)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "the package's zip directory does not read:" << file;
        setErrorReason(QStringLiteral("The package %1 could not be read: it is damaged or no zip file.").arg(file));
        return false;
    }
    if (!names.contains(kReleaseFile.mid(1))) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "the package lacks" << kReleaseFile.mid(1) << file;
        setErrorReason(QStringLiteral("The package %1 is no firmware package of this device.").arg(file));
        return false;
    }
    // The update takes only the files at the package's top.
    const bool firmware = std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
        return !name.contains(QLatin1Char('/')) && (name == kIapFile || GalFirmwareImage::isHeader(name));
    });
    if (triggerOnly || firmware)
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoGal) << "the package holds no firmware the device can take: nothing unpacked";
    setErrorReason(QStringLiteral("The package %1 holds no firmware this device takes.").arg(file));
    return false;
}

// Order: check the package, unpack and learn its languages, read the device's language, confirm
// the drive, read the release file, then write the boot loader, profile, image and trigger as the
// update method asks.
bool OrvoGalDevice::startTotalUpdate(const OrvoDrive &actionDrive, const QString &file, FirmwareParts &parts)
{
    const QString folder = GalFirmwareImage::packageFolder();
    QString iap;
    getBootloader(iap);
    QString model;
    getName(model);
    // This pair only gets a new boot loader and the trigger; listsUpdate is then told not to ask
    // for firmware.
    const bool bootLoaderOnly = iap == kBootLoaderOnlyIap && model == kKavel20plus;
    if (!listsUpdate(file, bootLoaderOnly))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "getSupportLanguage";
    QStringList names;
    if (!OrvoUtility::getSupportLanguage(file, folder, names, OrvoLanguageMap().map()))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "getLanguageOnDevice";
    QStringList languages;
    // The answer is ignored: an unreadable profile leaves languages empty and the image is built
    // for no chosen language.
    getLanguageOnDevice(languages);
    QString root;
    if (!actionDrive.heldRoot(root)) {
        setErrorReason(unpluggedBefore(QStringLiteral("the update was started")));
        return false;
    }
    // The release file says what the update writes: without it nothing reaches the drive.
    const QString release = folder + kReleaseFile;
    if (!QFileInfo::exists(release)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << release << " not exist";
        return false;
    }
    const OrvoImageMetaInfo meta = getImageMetaInfo(release);
    const int method = updateMethod();
    QString os;
    getTotal(os);
    const QString language = langVersion();
    // Example: device OS "2.10" against release "2.11" is new; an empty release version never
    // counts as new, for OS or language.
    const bool newImage = (!meta.osVersion.isEmpty() && meta.osVersion != os) ||
                          (!meta.languageVersion.isEmpty() && meta.languageVersion != language);
    const bool newBootLoader = !meta.bootLoaderVersion.isEmpty() && meta.bootLoaderVersion != iap;
    if (!bootLoaderOnly && !packageHoldsFirmware(languages, meta, newImage, newBootLoader, method))
        return false;
    // Counts what this update writes to the drive. Example: new boot loader and new image with
    // method 1 gives 2; with method 2 only the boot loader counts, since the image goes to flash
    // later.
    parts.total = (newBootLoader ? 1 : 0) + (!bootLoaderOnly && newImage && method == kUpdateByFile ? 1 : 0);
    // Set before the first write, so a failure from here on is reported with the parts copied.
    parts.writing = true;
    if (newBootLoader) {
        ORVO_TRACE_DEBUG(lcOrvoGal) << "copy iap bin";
        if (!copyIAPBin(folder)) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "copy iap.bin failed";
            return false;
        }
        ++parts.copied;
    }
    ORVO_TRACE_DEBUG(lcOrvoGal) << "device iap version=" << iap;
    if (bootLoaderOnly) {
        ORVO_TRACE_DEBUG(lcOrvoGal) << "special handle: write update.ini for only bootloader update";
        return createDriveFile(actionDrive, root, kUpdateTrigger);
    }
    // Reset here; with method 2 updateProfile replaces it, and prepareImageBinary reads it when
    // the image is built.
    m_profileSyncState = kProfileSyncStarted;
    if (method == kUpdateOnDevice)
        updateProfile(actionDrive, root, folder);
    // No new OS or language: only the trigger is written, after any boot loader copy above.
    if (!newImage) {
        ORVO_TRACE_DEBUG(lcOrvoGal)
            << QStringLiteral("write update.ini for only bootloader: device imgver=%1, langVer=%2; release imgver=%3, "
                              "langver=%4")
                   .arg(os, language, meta.osVersion, meta.languageVersion);
        return createDriveFile(actionDrive, root, kUpdateTrigger);
    }
    if (method == kUpdateByFile)
        return setDefLanguage(languages, meta, parts);
    // An UpdateMethod that is neither 1 nor 2 ends here with success, having written at most the
    // boot loader.
    if (method != kUpdateOnDevice)
        return true;
    // The trigger goes first: without it the device would not restart into its updater, and
    // the client would wait for it in vain.
    ORVO_TRACE_DEBUG(lcOrvoGal) << "write update.ini";
    if (!createDriveFile(actionDrive, root, kUpdateTrigger))
        return false;
    awaitRestart(STATE_TOTAL_UPDATE, QStringLiteral("The device did not come back from its restart within %1 seconds: "
                                                    "the update is staged on the device that went; it installs at its "
                                                    "next start.")
                                         .arg(kRestartBoundSeconds));
    // The row lets the device be matched again when it comes back in IAP mode; the two calls in
    // this file both pass an empty match string.
    registerIapDeviceInfo(QString());
    // The update is whole on the drive the action holds, which starts it at its next start: an
    // eject that no longer reaches that drive (it went, or another took its place) ejects
    // nothing, and the wait for the restart ends at its bound.
    if (!eject())
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "the drive was not ejected; the device updates at its next start";
    return true;
}

// The image and language binaries are built only to prove they can be, then dropped. A change of
// boot loader alone passes without them.
bool OrvoGalDevice::packageHoldsFirmware(const QStringList &languages, const OrvoImageMetaInfo &meta, bool newImage,
                                         bool newBootLoader, int method)
{
    QByteArray image;
    QByteArray language;
    const bool builds =
        prepareImageBinary(languages, image, meta) && (method != kUpdateOnDevice || prepareLangBinary(language));
    if (builds || (newBootLoader && !newImage))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoGal) << "the package holds no firmware the device can take: nothing written";
    return false;
}

// Needs Profile.bin and ProfileMap.txt in the package folder and a held drive; otherwise the sync
// state becomes 0. An answer of kProfileMustSync also puts syncprofile.ini on the drive, and a
// failure to write it is not checked.
void OrvoGalDevice::updateProfile(const OrvoDrive &actionDrive, const QString &root, const QString &folder)
{
    const QString bin = folder + QStringLiteral("/Profile.bin");
    const QString map = folder + QStringLiteral("/ProfileMap.txt");
    QString deviceFolder;
    QString drive;
    if (!QFileInfo::exists(bin) || !QFileInfo::exists(map) || !actionDrive.heldRoot(drive) ||
        !deviceRoot(deviceFolder)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "not profile bin exist";
        m_profileSyncState = 0;
        return;
    }
    m_profileSyncState = m_library.updateProfile(deviceFolder, map, bin);
    if (m_profileSyncState == 0)
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "UpdateProfile() return failed";
    else if (m_profileSyncState == kProfileMustSync)
        createDriveFile(actionDrive, root, QStringLiteral("syncprofile.ini"));
}

// Makes an empty file: nothing is written between open and commit. The path is staged before the
// write, and the held drive is asked first.
bool OrvoGalDevice::createDriveFile(const OrvoDrive &actionDrive, const QString &root, const QString &name)
{
    QString drive;
    if (!actionDrive.heldRoot(drive))
        return false;
    const QString path = QDir(root).filePath(name);
    if (!OrvoDriveStaging::stage(path))
        return false;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && commitSaveFile(file))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not create" << file.fileName() << file.errorString();
    return false;
}

// The boot loader is read whole from the package folder and written to the drive root under the
// same name through a verified write.
bool OrvoGalDevice::copyIAPBin(const QString &folder)
{
    const OrvoDrive actionDrive(deviceService());
    const QString path = folder + QStringLiteral("/iap.bin");
    QFile file(path);
    if (!file.exists()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << qPrintable(QStringLiteral("IAP file \"%1\" is not found").arg(path));
        return false;
    }
    QString root;
    if (!file.open(QIODevice::ReadOnly) || !actionDrive.heldRoot(root))
        return false;
    return GalVerifiedWrite::write(QDir(root).filePath(kIapFile), file.readAll(), true);
}

// Builds the image again from the same inputs as packageHoldsFirmware and writes it as IMG.bin.
// The trigger follows the image, so a failed image write leaves no trigger on the drive.
bool OrvoGalDevice::setDefLanguage(const QStringList &languages, const OrvoImageMetaInfo &meta, FirmwareParts &parts)
{
    const OrvoDrive actionDrive(deviceService());
    QByteArray image;
    QString root;
    if (!prepareImageBinary(languages, image, meta) || !actionDrive.heldRoot(root) ||
        !GalVerifiedWrite::write(QDir(root).filePath(QStringLiteral("IMG.bin")), image, true))
        return false;
    // Counted as soon as the image is written, before the trigger and fonts, so a later failure
    // still reports it as copied.
    ++parts.copied;
    return createDriveFile(actionDrive, root, kUpdateTrigger) &&
           copyLangFiles(GalFirmwareImage::packageFolder(), languages);
}

void OrvoGalDevice::registerIapDeviceInfo(const QString &matchString)
{
    const DeviceInfo info = deviceInfo();
    QString model;
    getName(model);
    OrvoDeviceInfo row;
    // The product id is the first four characters of the UUID: "AB12…" gives "AB12".
    row.productId = info.uuid.left(kProductIdLength);
    row.modelName = model;
    // Order of choice: a given match string, upper-cased; else the device file's IAP name; else
    // the model name.
    row.matchString = !matchString.isEmpty() ? matchString.toUpper() : !info.iapName.isEmpty() ? info.iapName : model;
    row.factory = OrvoDeviceFactory::create<OrvoGalDevice>;
    OrvoDeviceRowRegistration *rows = OrvoClient::deviceRows();
    if (rows == nullptr) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no device rows to register in";
        return;
    }
    rows->addDeviceRowAtFront(row);
}

// Removes the row by model name only, so it must run once per registration; a second removal would
// take the model's own row.
void OrvoGalDevice::removeIapDeviceInfo()
{
    QString model;
    getName(model);
    if (OrvoDeviceRowRegistration *rows = OrvoClient::deviceRows())
        rows->removeDeviceRow(model);
}

// Both binaries are built and both start blocks checked before anything is erased; the image is
// erased and written first, then the language binary, and only then is the device told to install.
bool OrvoGalDevice::upgradeInIAPMode()
{
    QStringList languages;
    getLanguageOnDevice(languages);
    const OrvoImageMetaInfo meta = getImageMetaInfo(GalFirmwareImage::packageFolder() + kReleaseFile);
    ORVO_TRACE_DEBUG(lcOrvoGal) << "prepare GAL image";
    QByteArray image;
    if (!prepareImageBinary(languages, image, meta)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "prepare GAL image failed ";
        return false;
    }
    QByteArray language;
    if (!prepareLangBinary(language)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "prepare language binary failed";
        return false;
    }
    // Both places are checked before the first erase, so that a bad release file leaves the
    // flash as it was.
    int imageBlock = 0;
    int languageBlock = 0;
    if (!startBlockOf(meta.extFlashImageStart, meta.extFlashImageStartKnown, "image", imageBlock) ||
        !startBlockOf(meta.extFlashLanguageStart, meta.extFlashLanguageStartKnown, "language", languageBlock))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "erase img startBlock = " << imageBlock << ", size=" << image.size();
    if (!writeExternal(image, imageBlock, "erase GAL image failed ", "write GAL image failed "))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "erase language startBlock = " << languageBlock << ", size=" << language.size();
    if (!writeExternal(language, languageBlock, "erase language binary failed", "write language binary failed"))
        return false;
    return notifyIAPUpdate();
}

// Erases as many blocks as bytes.size() needs from block on, then writes the bytes into the
// external region from the same block; a service that is not the SCSI one fails at the erase.
bool OrvoGalDevice::writeExternal(const QByteArray &bytes, int block, const char *eraseFailed, const char *writeFailed)
{
    auto *service = dynamic_cast<OrvoSCSIDeviceService *>(deviceService());
    if (service == nullptr || !service->eraseFlashBlocks(bytes.size(), kFlashBlockSize, block)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << eraseFailed;
        return false;
    }
    if (!service->writeFlashBlocks(bytes.constData(), kExternalFlashRegion, bytes.size(), kFlashBlockSize, block)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << writeFailed;
        return false;
    }
    return true;
}

// The client is closed after the command whether it was sent or not; the answer buffer is not
// checked.
bool OrvoGalDevice::notifyIAPUpdate()
{
    auto *service = dynamic_cast<OrvoSCSIDeviceService *>(deviceService());
    if (service == nullptr || !service->openClient())
        return false;
    QByteArray answer(kNotifyAnswerLength, '\0');
    const bool sent =
        service->readClient(kNotifyIapUpdate.data(), int(kNotifyIapUpdate.size()), answer.data(), answer.size());
    if (!sent)
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "notify IAP update failed";
    service->closeClient();
    return sent;
}

// The update method read from the device file picks the restore path; any other method cannot
// restore and gives false.
bool OrvoGalDevice::_restoreFactory(const QString &folder)
{
    switch (updateMethod()) {
    case kUpdateByFile:
        return restoreFactoryMethod1(folder);
    case kUpdateOnDevice:
        return restoreFactoryMethod2(folder);
    default:
        return false;
    }
}

bool OrvoGalDevice::restoreFactoryMethod1(const QString &)
{
    // The device restores itself only through a total update, which the controller demands next.
    OrvoEnv::instance()->setForceDeviceUpdate(true);
    return false;
}

// Two calls like a total update: the first writes the trigger, keeps the folder in m_restoreFolder
// and awaits the restart in STATE_FACTORY_RESTORE; the call after the restart flashes from that
// folder.
bool OrvoGalDevice::restoreFactoryMethod2(const QString &folder)
{
    const OrvoDrive actionDrive(deviceService());
    if (getState() == STATE_FACTORY_RESTORE) {
        // The IAP row goes once: updateFlashes removes it itself, and a second removal would
        // take the model's own row.
        bool result = false;
        if (isIapMode()) {
            result = updateFlashes(m_restoreFolder);
        } else {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "fail to enter IAP mode";
            removeIapDeviceInfo();
        }
        // Also after a failure: a client left in the restore state would never run again.
        setStateWithMatch(STATE_FACTORY_RESTORE, STATE_OUT_OF_SERVICE);
        if (!result)
            setError(true);
        return result;
    }
    QString root;
    if (!actionDrive.heldRoot(root))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "write update.ini";
    if (!createDriveFile(actionDrive, root, kUpdateTrigger))
        return false;
    m_restoreFolder = folder;
    awaitRestart(STATE_FACTORY_RESTORE,
                 QStringLiteral("The device did not come back from its restart within %1 seconds; the factory "
                                "restore was not written to it.")
                     .arg(kRestartBoundSeconds));
    // The page is told to wait for the device to come back before the eject.
    setCurrentAction(Action_AwaitReplug);
    registerIapDeviceInfo(QString());
    if (!eject())
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "the drive was not ejected; the device restarts at its next start";
    return true;
}

// The IAP row goes first, before any check, so a missing release file still leaves no row behind.
bool OrvoGalDevice::updateFlashes(const QString &folder)
{
    removeIapDeviceInfo();
    const QString release = folder + kReleaseFile;
    OrvoDeviceIniFile file(release);
    if (!QFileInfo::exists(release) || !file.load()) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "release.ini not found";
        return false;
    }
    // Name is read without a group, and both flash writes take it to find their files in folder.
    const QString name = file.value(QString(), QStringLiteral("Name"));
    if (!writeInternalFlash(folder, name, kInternalFlashRegion, kInternalFlashBlockSize))
        return false;
    // The external erase spans the size of <Name>ExData.bin from block 0; a missing file has size
    // 0.
    const qint64 size = QFileInfo(QDir(folder).filePath(name + QStringLiteral("ExData.bin"))).size();
    auto *service = dynamic_cast<OrvoSCSIDeviceService *>(deviceService());
    if (service == nullptr || !service->eraseFlashBlocks(size, kFlashBlockSize, 0))
        return false;
    return writeExternalFlash(folder, name, kExternalFlashRegion, kFlashBlockSize);
}

// Only the total update is offered; its components come as one package.
QStringList OrvoGalDevice::updateComponents()
{
    return {OrvoUpdateComponent::kTotal};
}

// Always refuses and says why, so the page can point to the firmware update.
bool OrvoGalDevice::_updateAP(const QString &)
{
    setErrorReason(QStringLiteral("This device takes no update of its application alone: the application comes with "
                                  "its firmware. Update the firmware instead."));
    return false;
}
