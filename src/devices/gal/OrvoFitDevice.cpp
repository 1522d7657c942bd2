/*
 * Drives a GAL fitness device that appears as a mounted drive. Identity and versions come from the
 * device.txt found on the drive, the assistance file and its date live in the System folder, and
 * firmware and workout updates come from zip packages. The identity fields are read once under
 * m_mutex into m_info and served from that copy; getUUID alone rereads the file. Each update
 * builds an OrvoDrive for the current service and asks heldRoot again before each write to the
 * drive. A firmware update copies each newer component and only then writes the empty update.ini
 * trigger, under OrvoDriveStaging.
 */
#include "devices/gal/OrvoFitDevice.h"

#include "device/OrvoDeviceInfo.h"
#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoDriveStaging.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/gal/GalVerifiedWrite.h"
#include "devices/gal/OrvoGalLogging.h"
#include "env/OrvoByteReader.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoUtility.h"
#include "env/OrvoVersion.h"
#include "env/OrvoZipUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QtEndian>

#include <algorithm>

namespace {

const QString kDateFile = QStringLiteral("date.txt");
const QString kUpdateTrigger = QStringLiteral("/update.ini");
const QString kReleaseFile = QStringLiteral("/release.ini");
const QString kWorkoutPackage = QStringLiteral("/workout.zip");
const QString kModelGroup = QStringLiteral("MODEL");
const QString kWatchType = QStringLiteral("Watch");
const QString kInstallWorkouts = QStringLiteral("1");
// The workout set's folders below "System" that the device reads.
const QString kWorkoutFolders[] = {QStringLiteral("/Tarvexwrk"), QStringLiteral("/Test")};
// A new assistance file waits under this suffix until it read back whole.
const QString kStagedSuffix = QStringLiteral(".new");
constexpr qint64 kDateLength = 4;
// Files are read back in pieces: a workout file of the device need not fit in memory whole.
constexpr qint64 kReadBackChunk = 64 * 1024;

// The version tails that the OS version text carries after the boot loader's.
constexpr qsizetype kDeviceLangTail = 4;
constexpr qsizetype kBluetoothTail = 2;
constexpr qsizetype kTimeZoneTail = 3;
constexpr qsizetype kNotificationLangTail = 3;

QString tail(const QString &text, qsizetype length)
{
    // Keeps the last length characters: tail("1.2.345", 3) gives "345". A text no longer than
    // length is kept whole.
    return text.size() > length ? text.right(length) : text;
}

// Names from packages and device files become paths on the drive and in the temporary folder:
// only a name without folders stays where it is meant to.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// The caller's source location is passed in, so the missing-file log points at the calling site
// rather than here.
bool copyFound(const QString &source, const QString &target,
               std::source_location caller = std::source_location::current())
{
    if (!QFileInfo::exists(source)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoGal, caller) << QStringLiteral(" file %1 is not found").arg(source);
        return false;
    }
    return GalVerifiedWrite::copy(source, target);
}

bool unzip(const QString &package, const QString &folder, std::source_location caller = std::source_location::current())
{
    ORVO_TRACE_DEBUG_AT(lcOrvoGal, caller) << "unzip " << package << " to " << folder;
    return OrvoZipUtil().decompress(package, folder);
}

} // namespace

const QString OrvoFitDevice::kSystemFolder = QStringLiteral("System");
const QString OrvoFitDevice::kAssistanceFile = QStringLiteral("AssitOff.alp");

OrvoFitDevice::OrvoFitDevice() = default;

OrvoFitDevice::~OrvoFitDevice() = default;

bool OrvoFitDevice::getDrive(QString &drive)
{
    // Only an FS device service knows a drive path. Any other service, or none, gives false and
    // leaves drive unchanged.
    const auto *service = dynamic_cast<OrvoFSDeviceService *>(deviceService());
    if (service == nullptr)
        return false;
    drive = service->drivePath();
    return true;
}

bool OrvoFitDevice::rootPath(const QString &relative, QString &path)
{
    QString root;
    if (!getDrive(root))
        return false;
    // relative is appended as is, so callers pass it with its leading slash.
    path = root + relative;
    return true;
}

bool OrvoFitDevice::loadDeviceInfo()
{
    QMutexLocker lock(&m_mutex);
    return loadInfoLocked();
}

bool OrvoFitDevice::loadInfoLocked()
{
    // Read once: a device without its file is not asked again.
    m_infoLoaded = true;
    QString drive;
    if (!getDrive(drive))
        return false;
    const QString path = OrvoUtility::findDeviceTxt(drive);
    OrvoDeviceIniFile file(path);
    // Load is not attempted for an empty path.
    if (path.isEmpty() || !file.load()) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "no device.txt on" << drive;
        return false;
    }
    const QString version = QStringLiteral("Version");
    m_info.uuid = file.value(QStringLiteral("UUID"), QStringLiteral("UUID"));
    m_info.osVersion = file.value(QStringLiteral("OS"), version);
    m_info.bootLoaderVersion = file.value(QStringLiteral("BootLoader"), version);
    m_info.deviceLangVersion = file.value(QStringLiteral("DeviceLang"), version);
    m_info.notificationLangVersion = file.value(QStringLiteral("NotificationLang"), version);
    m_info.timeZoneVersion = file.value(QStringLiteral("TimeZone"), version);
    m_info.bluetoothVersion = file.value(QStringLiteral("Bluetooth"), version);
    m_info.capability = file.value(QStringLiteral("CAP"), QStringLiteral("COM"));
    const QString type = file.value(QStringLiteral("Product"), QStringLiteral("Type"));
    // productType changes only when a Type is given: "Watch" maps to 0 and any other text to 1. A
    // missing entry keeps the current value.
    if (!type.isEmpty())
        m_info.productType = type == kWatchType ? 0 : 1;
    return true;
}

OrvoFitDevice::DeviceInfo OrvoFitDevice::deviceInfo()
{
    QMutexLocker lock(&m_mutex);
    // The copy is taken under the lock, so a caller never sees m_info while it is half loaded.
    if (!m_infoLoaded)
        loadInfoLocked();
    return m_info;
}

int OrvoFitDevice::productType()
{
    return deviceInfo().productType;
}

bool OrvoFitDevice::getUUID(QString &uuid)
{
    // The other values are read once; the identity is read afresh, as the drive check reads
    // it: the page shows the device the drive holds now.
    deviceInfo();
    QString drive;
    const QString path = getDrive(drive) ? OrvoUtility::findDeviceTxt(drive) : QString();
    OrvoDeviceIniFile file(path);
    // An absent or unreadable file yields an empty uuid, yet the method still reports true.
    uuid = !path.isEmpty() && file.load() ? file.value(QStringLiteral("UUID"), QStringLiteral("UUID")) : QString();
    return true;
}

bool OrvoFitDevice::getOS(QString &version)
{
    const DeviceInfo info = deviceInfo();
    version = info.osVersion;
    // Without a boot loader version nothing is appended; the bare OS text is left in version and
    // false is returned.
    if (info.bootLoaderVersion.isEmpty())
        return false;
    const QChar dot = QLatin1Char('.');
    // Example: OS "1.20", BootLoader "B105", DeviceLang "DL0012", Bluetooth "BT07", TimeZone
    // "TZ101" and NotificationLang "NL004" give "1.20.105.0012.07.101.004".
    version += dot + info.bootLoaderVersion.mid(1);
    version += dot + tail(info.deviceLangVersion, kDeviceLangTail);
    version += dot + tail(info.bluetoothVersion, kBluetoothTail);
    version += dot + tail(info.timeZoneVersion, kTimeZoneTail);
    version += dot + tail(info.notificationLangVersion, kNotificationLangTail);
    return true;
}

bool OrvoFitDevice::getBootloader(QString &version)
{
    version = deviceInfo().bootLoaderVersion;
    return !version.isEmpty();
}

bool OrvoFitDevice::getTotal(QString &version)
{
    version = deviceInfo().osVersion;
    return true;
}

QString OrvoFitDevice::deviceLangVersion()
{
    return deviceInfo().deviceLangVersion;
}

QString OrvoFitDevice::notificationLangVersion()
{
    return deviceInfo().notificationLangVersion;
}

QString OrvoFitDevice::timeZoneVersion()
{
    return deviceInfo().timeZoneVersion;
}

QString OrvoFitDevice::bluetoothVersion()
{
    return deviceInfo().bluetoothVersion;
}

int OrvoFitDevice::getAlpDate()
{
    QMutexLocker lock(&m_mutex);
    // 0 stands for nothing cached, so a stored date of 0 is reread on every call.
    if (m_alpDate != 0)
        return m_alpDate;
    const QString system = QLatin1Char('/') + kSystemFolder + QLatin1Char('/');
    QString alp;
    QString datePath;
    // A date without its file dates nothing.
    if (!rootPath(system + kAssistanceFile, alp) || !rootPath(system + kDateFile, datePath) || !QFileInfo::exists(alp))
        return 0;
    QFile file(datePath);
    if (!file.open(QIODevice::ReadOnly))
        return m_alpDate;
    // One byte more than a date, so that a longer file shows.
    const QByteArray bytes = file.read(kDateLength + 1);
    if (bytes.size() != kDateLength) {
        ORVO_TRACE_WARNING(lcOrvoGal) << datePath << "is not" << kDateLength << "bytes";
        return m_alpDate;
    }
    OrvoByteReader reader(bytes);
    // Big-endian, the same byte order that writeAlpDate uses.
    m_alpDate = qint32(reader.readU32Be());
    return m_alpDate;
}

bool OrvoFitDevice::getName(QString &model)
{
    OrvoDeviceService *service = deviceService();
    // The model name comes from the service's device info, not from device.txt.
    const OrvoDeviceInfo *info = service ? service->deviceInfo() : nullptr;
    model = info ? info->modelName : QString();
    return info != nullptr;
}

QString OrvoFitDevice::getCapability()
{
    QMutexLocker lock(&m_mutex);
    if (!m_infoLoaded)
        loadInfoLocked();
    // An empty CAP entry falls back to the base client's capability, and that value is then cached
    // in m_info.
    if (m_info.capability.isEmpty())
        m_info.capability = OrvoClient::getCapability();
    return m_info.capability;
}

bool OrvoFitDevice::prepareUploadData(QString &, bool)
{
    return false;
}

QStringList OrvoFitDevice::_exportTrack(const QString &)
{
    return {};
}

bool OrvoFitDevice::eject()
{
    return ejectDrive();
}

bool OrvoFitDevice::isNewVersion(const QString &component, const QString &name, const QString &version)
{
    const DeviceInfo info = deviceInfo();
    const QMap<QString, QString> versions = {
        {QStringLiteral("OS"), info.osVersion},
        {QStringLiteral("BootLoader"), info.bootLoaderVersion},
        {QStringLiteral("DeviceLang"), info.deviceLangVersion},
        {QStringLiteral("NotificationLang"), info.notificationLangVersion},
        {QStringLiteral("TimeZone"), info.timeZoneVersion},
        {QStringLiteral("Bluetooth"), info.bluetoothVersion},
    };
    // A component outside the map, or one the device does not report, compares against an empty
    // text and so counts as new whenever the package gives a version.
    const QString device = versions.value(component);
    ORVO_TRACE_DEBUG(lcOrvoGal) << "update version=" + version + ", device version=" + device << name;
    if (version.isEmpty())
        return false;
    // Part by part, so that 1.10 stays newer than 1.9.
    return device.isEmpty() || OrvoVersion::isLower(device, version);
}

QVector<OrvoFitDevice::Component> OrvoFitDevice::readImageInfo(const QString &releaseIni)
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "getImageMetaInfo from " << releaseIni;
    if (!QFileInfo::exists(releaseIni))
        return {};
    QSettings ini(releaseIni, QSettings::IniFormat);
    const QStringList groups = ini.childGroups();
    QVector<Component> components;
    components.reserve(groups.size());
    for (const QString &group : groups) {
        // The MODEL group is not a component. Every other group becomes one, even when its Name or
        // Version is empty.
        if (group == kModelGroup)
            continue;
        ini.beginGroup(group);
        components.append(
            {group, ini.value(QStringLiteral("Name")).toString(), ini.value(QStringLiteral("Version")).toString()});
        ini.endGroup();
    }
    return components;
}

bool OrvoFitDevice::isStorageSpaceEnough(const QString &folder, const QVector<Component> &components)
{
    qint64 needed = 0;
    for (const Component &c : components) {
        if (isNewVersion(c.group, c.name, c.version))
            needed += QFileInfo(folder + QLatin1Char('/') + c.name).size();
    }
    QString drive;
    quint64 total = 0;
    quint64 free = 0;
    // The free space of the whole drive is compared, with no allowance for space freed by files
    // the copy replaces.
    if (!getDrive(drive) || !OrvoPlatform().getDiskSpace(drive, total, free))
        return false;
    ORVO_TRACE_DEBUG(lcOrvoGal) << QStringLiteral("copied file size=%1, free size=%2").arg(needed).arg(free);
    return free >= quint64(needed);
}

bool OrvoFitDevice::holdsComponents(const QVector<Component> &components,
                                    const std::function<bool(const QString &)> &holds)
{
    for (const Component &c : components) {
        // Only new components are checked. A name holding a folder is refused just like a missing
        // file, so no name can point outside the work folder or the drive root.
        if (isNewVersion(c.group, c.name, c.version) && (!isPlainFileName(c.name) || !holds(c.name))) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "the package lacks" << c.name;
            return false;
        }
    }
    return true;
}

bool OrvoFitDevice::copyBinFile(const QString &folder, const QString &name, const QString &subfolder)
{
    const OrvoDrive actionDrive(deviceService());
    QString root;
    // heldRoot is asked for every copy, so a drive lost since the previous copy stops this one.
    if (!isPlainFileName(name) || !actionDrive.heldRoot(root)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "not copied:" << name;
        return false;
    }
    const QString into = subfolder.isEmpty() ? root : root + QLatin1Char('/') + subfolder;
    return copyFound(folder + QLatin1Char('/') + name, into + QLatin1Char('/') + name);
}

void OrvoFitDevice::readBackTree(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList folders;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            // A link could lead back up the tree.
            if (!entry.isSymLink())
                folders.append(entry.absoluteFilePath());
            continue;
        }
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each file is read to its end in 64 KiB pieces and the bytes are discarded. A file that
        // does not open is skipped, and nothing is reported.
        while (!file.read(kReadBackChunk).isEmpty()) {
        }
    }
    // Subfolders are walked only after every file at this level has been read.
    for (const QString &sub : std::as_const(folders))
        readBackTree(sub);
}

bool OrvoFitDevice::writeAlpDate(const QString &path, int date)
{
    ORVO_TRACE_DEBUG(lcOrvoGal) << "write date.txt";
    QByteArray bytes(kDateLength, '\0');
    // Example: the date 258 is stored as the bytes 00 01 02 preceded by one 00, that is 00 00 01
    // 02.
    qToBigEndian<qint32>(date, bytes.data());
    QString error;
    if (saveFileBytes(path, bytes, error))
        return true;
    // A date that does not belong to the file must not stay: without one the file is offered again.
    ORVO_TRACE_CRITICAL(lcOrvoGal) << path << "not written:" << error;
    QFile::remove(path);
    return false;
}

bool OrvoFitDevice::_updateAlp(const QString &file, int date)
{
    const OrvoDrive actionDrive(deviceService());
    setErrorCode(NoError);
    QString model;
    QString root;
    // The model name selects the source folder under the user's updates, so without one nothing is
    // copied.
    if (!getName(model) || !actionDrive.heldRoot(root) || !isPlainFileName(file)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "no drive or no plain file name:" << file;
        return false;
    }
    const QString source = OrvoEnv::instance()->userFolder() + QStringLiteral("/updates/") + model;
    ORVO_TRACE_DEBUG(lcOrvoGal) << QStringLiteral("copy file=%1 from sourceDir=%2").arg(file, source);
    // The device keeps its old data until the new file read back whole.
    const QString system = root + QLatin1Char('/') + kSystemFolder;
    const QString target = system + QLatin1Char('/') + file;
    const QString staged = target + kStagedSuffix;
    // A failed copy removes the partly written staged file; the current target is left as it was.
    if (!copyFound(source + QLatin1Char('/') + file, staged)) {
        QFile::remove(staged);
        return false;
    }
    // The current file is deleted only after the staged copy read back whole, and the rename then
    // gives the new file its name.
    if (!actionDrive.heldRoot(root) || !OrvoUtility::deleteFile(target) || !QFile::rename(staged, target)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not replace" << target;
        QFile::remove(staged);
        return false;
    }
    // The date is written only once the new file is in place, and the cache below changes only
    // after the date was saved.
    if (!actionDrive.heldRoot(root) || !writeAlpDate(system + QLatin1Char('/') + kDateFile, date))
        return false;
    QMutexLocker lock(&m_mutex);
    m_alpDate = date;
    return true;
}

bool OrvoFitDevice::prepareWorkFolder(QString &folder)
{
    QString model;
    // The model name becomes a single path element under the temporary folder, so it must be
    // plain.
    if (!getName(model) || !isPlainFileName(model)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "no usable model name:" << model;
        return false;
    }
    folder = OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + model;
    QDir().mkpath(folder);
    OrvoUtility::removeFolder(folder);
    return true;
}

QStringList OrvoFitDevice::updateComponents()
{
    return {OrvoUpdateComponent::kTotal};
}

bool OrvoFitDevice::_updateTotal(const QString &file, const QString &)
{
    const OrvoDrive actionDrive(deviceService());
    OrvoDriveStaging staged(actionDrive);
    PartsCopied parts;
    if (staged.finish(stageComponents(actionDrive, file, parts)))
        return true;
    // parts.total stays 0 when staging failed before the components were counted, for example on a
    // bad package; no not-started note is made then.
    if (parts.total > 0)
        noteUpdateNotStarted(actionDrive, parts.copied, parts.total, staged.leftStaged());
    return false;
}

bool OrvoFitDevice::stageComponents(const OrvoDrive &actionDrive, const QString &file, PartsCopied &parts)
{
    setErrorCode(NoError);
    QString work;
    QString root;
    if (!prepareWorkFolder(work) || !actionDrive.heldRoot(root))
        return false;
    // The package is judged from its zip directory and its release file, the only entry unpacked
    // before: a package without a component the device is to take is refused at once.
    const QString release = kReleaseFile.mid(1);
    OrvoZipUtil zip;
    QStringList names;
    // A package without release.ini passes this step and is refused by the existence check below.
    if (!zip.entryNames(file, names) || (names.contains(release) && !zip.decompressEntries(file, work, {release}))) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "unzip file to temporary directory failed";
        setErrorReason(QStringLiteral("The package %1 could not be read: it is damaged or no zip file.").arg(file));
        return false;
    }
    const QString releaseIni = work + kReleaseFile;
    if (!QFileInfo::exists(releaseIni)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << releaseIni << " not exist";
        setErrorReason(QStringLiteral("The package %1 is no firmware package of this device.").arg(file));
        return false;
    }
    const QVector<Component> components = readImageInfo(releaseIni);
    if (!holdsComponents(components, [&names](const QString &name) { return names.contains(name); })) {
        setErrorCode(NoSpaceOrBadPackage);
        setErrorReason(QStringLiteral("The package %1 lacks a part of the firmware it names.").arg(file));
        return false;
    }
    if (!unzip(file, work)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "unzip file to temporary directory failed";
        return false;
    }
    const auto unpacked = [&work](const QString &name) { return QFileInfo(work + QLatin1Char('/') + name).isFile(); };
    // Checked again on disk, because a listed entry may still fail to unpack; the space check also
    // needs the unpacked sizes.
    if (!holdsComponents(components, unpacked) || !isStorageSpaceEnough(work, components)) {
        setErrorCode(NoSpaceOrBadPackage);
        return false;
    }
    return copyComponents(actionDrive, work, components, parts);
}

bool OrvoFitDevice::copyComponents(const OrvoDrive &actionDrive, const QString &work,
                                   const QVector<Component> &components, PartsCopied &parts)
{
    QString root;
    const auto isNew = [this](const Component &c) { return isNewVersion(c.group, c.name, c.version); };
    // Counted before any copy, so after a failure parts.copied shows how many of parts.total new
    // components reached the drive.
    parts.total = std::count_if(components.cbegin(), components.cend(), isNew);
    // The unpack takes seconds: the drive may have been pulled or replaced meanwhile. Each copy
    // and the trigger ask again.
    if (!actionDrive.heldRoot(root)) {
        setErrorCode(NoDrive);
        return false;
    }
    for (const Component &c : components) {
        if (!isNew(c))
            continue;
        ORVO_TRACE_DEBUG(lcOrvoGal) << QStringLiteral("write %1, version=%2").arg(c.name, c.version);
        // The device updates from what lies beside the trigger: a missing component must not
        // start it.
        if (!copyBinFile(work, c.name, QString())) {
            setErrorCode(WriteFailed);
            return false;
        }
        ++parts.copied;
    }
    // With nothing newer, no trigger is written and the update counts as done.
    if (parts.copied == 0)
        return true;
    ORVO_TRACE_DEBUG(lcOrvoGal) << "write update.ini ";
    QString error;
    // The trigger is staged and written only after every new component was copied; the empty byte
    // array gives an empty update.ini.
    if (actionDrive.heldRoot(root) && OrvoDriveStaging::stage(root + kUpdateTrigger) &&
        saveFileBytes(root + kUpdateTrigger, QByteArray(), error))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoGal) << "update.ini not written:" << error;
    setErrorCode(WriteFailed);
    return false;
}

bool OrvoFitDevice::unpackWorkout(const QString &package)
{
    const OrvoDrive actionDrive(deviceService());
    // Unpacked on the computer first: an unpack straight onto the drive would go on into the
    // mount point, on the computer's disk, once the drive went.
    const QString local = QFileInfo(package).absolutePath() + QStringLiteral("/workoutset");
    // Unpacked into "workoutset" beside the package file.
    if (!unzip(package, local))
        return false;
    QString root;
    if (!actionDrive.heldRoot(root))
        return false;
    const QString system = root + QLatin1Char('/') + kSystemFolder;
    // Made inside the drive only: a drive that went must not be made anew where it was mounted.
    if (!QFileInfo(system).isDir() && !QDir(root).mkdir(kSystemFolder)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "no folder" << system;
        return false;
    }
    if (!OrvoDriveFiles::copyDirNoList(local, system))
        return false;
    // Only the two workout folders are read back; anything else copied from the set is not.
    for (const QString &folder : kWorkoutFolders)
        readBackTree(system + folder);
    return true;
}

bool OrvoFitDevice::_updateComponent(const OrvoComponentRequest &request)
{
    const OrvoDrive actionDrive(deviceService());
    setErrorCode(NoError);
    QString work;
    if (!prepareWorkFolder(work))
        return false;
    QString root;
    if (!actionDrive.heldRoot(root)) {
        setErrorCode(NoDrive);
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not get mounted drive";
        return false;
    }
    // Unpacked only when its zip directory lists the workout set, the one entry the device takes.
    QStringList names;
    // A zip without workout.zip is not unpacked; it then fails the existence check below with
    // NoWorkoutPackage.
    if (!OrvoZipUtil().entryNames(request.file, names) ||
        (names.contains(kWorkoutPackage.mid(1)) && !unzip(request.file, work))) {
        setErrorCode(NoSpaceOrBadPackage);
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "unzip file to temporary directory failed";
        return false;
    }
    const QString workout = work + kWorkoutPackage;
    if (!QFileInfo::exists(workout)) {
        setErrorCode(NoWorkoutPackage);
        ORVO_TRACE_CRITICAL(lcOrvoGal) << workout << " not exist";
        return false;
    }
    // Any other extra value only checks the package, and succeeds without writing to the drive.
    if (request.extra != kInstallWorkouts)
        return true;
    if (!unpackWorkout(workout)) {
        setErrorCode(WriteFailed);
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "unzip workout.zip to device failed";
        return false;
    }
    return true;
}
