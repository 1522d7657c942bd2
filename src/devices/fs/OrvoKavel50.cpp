/*
 * Drives a device that appears as a mounted drive. Its identity and versions come from ini files,
 * every path is the drive's root joined with a per-device setting, and flag files tell the device
 * to update or format. Actions on device data or updates build an OrvoDrive from deviceService()
 * for that call. They hand it to m_exchange for item data and to m_update for updates, both built
 * with this object. initial runs the database setup, clears a profile left behind and, while the
 * updating flag is present, removes the version files. s_restorePhase is static, so a factory
 * restore in progress is seen by every instance.
 */
#include "devices/fs/OrvoKavel50.h"

#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoPlatform.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "devices/fs/OrvoKavel50Profile.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoSettingsKeys.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "search/ZKDeviceDB.h"
#include "sql/ZKModel.h"
#include "util/ZKTraceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QSaveFile>

#include <algorithm>

namespace {

using Key = OrvoSettingsKeys::Key;

const QString kUpdatingFlag = QStringLiteral("/updating@@!.ini");
const QString kFormatFlag = QStringLiteral("/format.ini");
const QString kRouteDatabase = QStringLiteral("/data/route/route.dat");
// Reported by getAP when the version file has no version; versionParts turns it into four zeros.
const QString kNoApVersion = QStringLiteral("ZK0.0.0.0");
// Reported by getLaunchsec when the device ini has no LaunchSec version.
const QString kNoLaunchsecVersion = QStringLiteral("0.0.0.0");
// An interrupted update leaves the version file in any of these spellings.
const QStringList kVersionFiles = {QStringLiteral("/version.ini"), QStringLiteral("/Version.ini"),
                                   QStringLiteral("/VERSION.ini"), QStringLiteral("/VERSION.INI")};

// One byte '1' in a flag file of the device.
bool writeFlagFile(const QString &path, const QString &name,
                   std::source_location caller = std::source_location::current())
{
    // The flag file at path is replaced only after its byte is written and committed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoFsDevice, caller) << QStringLiteral("create %1 FAILED").arg(name);
        return false;
    }
    if (file.write("1", 1) != 1 || !commitSaveFile(file)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoFsDevice, caller) << QStringLiteral("write %1 FAILED").arg(name);
        return false;
    }
    return true;
}

// The numbers after a version's two-letter prefix; a part that is no number counts 0.
QVector<int> versionParts(const QString &version)
{
    const QStringList parts = version.mid(2).split(QLatin1Char('.'));
    QVector<int> numbers;
    numbers.reserve(parts.size());
    for (const QString &part : parts)
        numbers.append(part.toInt());
    return numbers;
}

} // namespace

// Atomic and static: the flag is shared by every instance and read and written without a lock.
std::atomic_bool OrvoKavel50::s_restorePhase{false};

OrvoKavel50::OrvoKavel50()
    : m_exchange(*this)
    , m_update(*this)
{}

OrvoKavel50::~OrvoKavel50() = default;

bool OrvoKavel50::restorePhase()
{
    return s_restorePhase.load();
}

void OrvoKavel50::setRestorePhase(bool on)
{
    s_restorePhase.store(on);
}

bool OrvoKavel50::initial()
{
    const OrvoDrive actionDrive(deviceService());
    OrvoFunctionTrace trace;
    // The device came back formatted in the middle of a factory restore: nothing on it to read.
    if (restorePhase()) {
        // Marks that the device must be updated and skips the database and profile steps below.
        OrvoEnv::instance()->setForceDeviceUpdate(true);
        return true;
    }
    // A drive that no longer holds the device, or a missing share or trace-log path, fails the
    // whole of initial.
    if (!prepareDatabase(actionDrive))
        return false;
    removeProfileLeftBehind(actionDrive);
    QString appPath;
    // Each spelling is tried, and a failed removal does not fail initial.
    if (isUpdating() && getAppPath(appPath)) {
        for (const QString &name : kVersionFiles)
            OrvoDriveFiles::removeFile(appPath + name);
    }
    return true;
}

bool OrvoKavel50::prepareDatabase(const OrvoDrive &actionDrive)
{
    QString root;
    if (!actionDrive.heldRoot(root))
        return false;
    QString sharePath;
    QString traceLogPath;
    if (!getSharePath(sharePath) || !getTraceLogPath(traceLogPath))
        return false;
    QString version;
    // getAP's result is ignored; version stays empty when no path can be built.
    getAP(version);
    QString model;
    getName(model);
    ZKTraceLog::setDeviceVersion(version);
    ZKTraceLog::setModelName(model);
    // The databases are opened inside the callback given to fixDatabases, with the share path and
    // the exchange's export folder, and the trace log is pointed at the device's folder there too.
    actionDrive.fixDatabases([&] {
        ZKDeviceDB::openDeviceDatabases(sharePath, QString(), OrvoKavel50Exchange::exportFolder());
        ZKTraceLog::setDataDir(traceLogPath);
    });
    closeDeviceDatabases();
    return true;
}

// The relative paths given here begin with '/', so root + relative needs no separator. With no
// drive, path is left untouched.
bool OrvoKavel50::rootPath(const QString &relative, QString &path)
{
    QString root;
    if (!getDrive(root))
        return false;
    path = root + relative;
    return true;
}

bool OrvoKavel50::makeFolderOnDrive(const OrvoDrive &actionDrive, const QString &folder, std::source_location caller)
{
    QString root;
    return actionDrive.heldRoot(root, caller) && OrvoUtility::makeFolderBelow(root, folder);
}

bool OrvoKavel50::settingPath(const char *key, const char *defaultValue, QString &path)
{
    QString root;
    if (!getDrive(root))
        return false;
    // The setting's text is appended to the root as it stands; no separator is added.
    path = root + getDeviceSetting(QLatin1String(key), QLatin1String(defaultValue));
    return true;
}

bool OrvoKavel50::getSharePath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kSharePath.name, OrvoSettingsKeys::kSharePath.defaultValue, path);
}

bool OrvoKavel50::getTraceLogPath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kTraceLogPath.name, OrvoSettingsKeys::kTraceLogPath.defaultValue, path);
}

bool OrvoKavel50::getDeviceIniPath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kDeviceIniPath.name, OrvoSettingsKeys::kDeviceIniPath.defaultValue, path);
}

bool OrvoKavel50::getApVersionPath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kApVersionPath.name, OrvoSettingsKeys::kApVersionPath.defaultValue, path);
}

bool OrvoKavel50::getProfilePath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kProfilePath.name, OrvoSettingsKeys::kProfilePath.defaultValue, path);
}

bool OrvoKavel50::getAppPath(QString &path)
{
    return settingPath(OrvoSettingsKeys::kApPath.name, OrvoSettingsKeys::kApPath.defaultValue, path);
}

// key is "group/key" or a key without group; the empty text when missing, and when the file is
// larger than a device writes (the reader refuses it with a log line).
bool OrvoKavel50::readIniValue(bool found, const QString &path, const QString &key, QString &value)
{
    // found is the result of the path getter called in the caller's argument list, so path is
    // already filled when the body runs. True is returned with an empty value even when the file
    // is missing or refused; false comes only when no path could be built.
    if (!found)
        return false;
    OrvoDeviceIniFile ini(path);
    value = QFileInfo::exists(path) && ini.load() ? ini.settingValue(key) : QString();
    return true;
}

bool OrvoKavel50::getUUID(QString &uuid)
{
    QString path;
    QString value;
    // An empty UUID counts as a failure, unlike the launcher and AP versions, which fall back to
    // defaults.
    if (!readIniValue(getDeviceIniPath(path), path, QStringLiteral("UUID/UUID"), value) || value.isEmpty())
        return false;
    uuid = value;
    return true;
}

bool OrvoKavel50::getTotal(QString &version)
{
    QString path;
    QString value;
    if (!readIniValue(getDeviceIniPath(path), path, QStringLiteral("Total/Version"), value) || value.isEmpty())
        return false;
    version = value;
    return true;
}

bool OrvoKavel50::getLaunchsec(QString &version)
{
    QString path;
    if (!readIniValue(getDeviceIniPath(path), path, QStringLiteral("LaunchSec/Version"), version))
        return false;
    if (version.isEmpty())
        version = kNoLaunchsecVersion;
    return true;
}

bool OrvoKavel50::getAP(QString &version)
{
    QString path;
    if (!readIniValue(getApVersionPath(path), path, QStringLiteral("version"), version))
        return false;
    if (version.isEmpty())
        version = kNoApVersion;
    return true;
}

bool OrvoKavel50::getBootloader(QString &version)
{
    // The bootloader version reported is the AP version.
    return getAP(version);
}

bool OrvoKavel50::getInternalStorage(qint64 &total, qint64 &free)
{
    QString root;
    if (!getDrive(root))
        return false;
    quint64 totalBytes = 0;
    quint64 freeBytes = 0;
    // Sizes come back unsigned and are cast to qint64.
    if (!OrvoPlatform().getDiskSpace(root, totalBytes, freeBytes))
        return false;
    total = qint64(totalBytes);
    free = qint64(freeBytes);
    return true;
}

bool OrvoKavel50::classFlag()
{
    return true;
}

int OrvoKavel50::classLevel()
{
    return 2;
}

// Nothing in the program makes a map request: there is no map to import or delete.
bool OrvoKavel50::_importMap(int)
{
    return false;
}

bool OrvoKavel50::_deleteMap(int)
{
    return false;
}

bool OrvoKavel50::setUpdatingFlag(bool on)
{
    const OrvoDrive actionDrive(deviceService());
    // The flag goes up only on a drive that still holds the device, and comes down from the
    // drive it went up on, whatever is mounted in its place by then: an update taken back
    // leaves no flag of its own behind.
    QString root;
    if (on)
        return actionDrive.heldRoot(root) && writeFlagFile(root + kUpdatingFlag, kUpdatingFlag);
    if (!actionDrive.ownRoot(root))
        return false;
    const QString path = root + kUpdatingFlag;
    // A failed removal is logged and reported as false.
    if (OrvoDriveFiles::removeFile(path))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "remove " << path << "failed";
    return false;
}

bool OrvoKavel50::isUpdating()
{
    QString path;
    // Uses the current drive rather than an OrvoDrive, so it answers for whatever is mounted now;
    // a missing drive reads as not updating.
    return rootPath(kUpdatingFlag, path) && QFileInfo::exists(path);
}

void OrvoKavel50::formatDevice()
{
    const OrvoDrive actionDrive(deviceService());
    // The flag's result is dropped: formatDevice reports no failure.
    writeFormatFlag(actionDrive);
}

bool OrvoKavel50::writeFormatFlag(const OrvoDrive &actionDrive)
{
    QString root;
    return actionDrive.heldRoot(root) && writeFlagFile(root + kFormatFlag, kFormatFlag);
}

bool OrvoKavel50::copyIntoRoot(const OrvoDrive &actionDrive, const QString &source, QStringList &copied,
                               std::source_location caller)
{
    const QFileInfoList entries = OrvoDriveFiles::copiedEntries(source);
    // One step an entry, and one for what follows the copy.
    const qsizetype steps = entries.size() + 1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString root;
        // The root is asked for again before every entry, so an unplug mid-copy stops at the next
        // entry with false. Entries copied before it are not undone here.
        if (!actionDrive.heldRoot(root, caller) || !OrvoDriveFiles::copyEntry(entries.at(i), root, &copied))
            return false;
        stepProgress(i + 1, steps);
    }
    return true;
}

bool OrvoKavel50::zipFolder(const QString &zipPath, const QString &folder)
{
    // Only plain files directly in folder go into the zip, sorted by name; subfolders are left
    // out.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    return OrvoZipUtil().compress(zipPath, folder, names);
}

bool OrvoKavel50::hasRouteDatabase()
{
    QString sharePath;
    // The file check runs before asking whether the open databases belong to this device.
    return getSharePath(sharePath) && QFileInfo::exists(sharePath + kRouteDatabase) && ownsDeviceDatabases();
}

// The client of a device plugged since opened its own databases, and an action that goes on
// after its drive was unplugged reads and writes none of that device's.
bool OrvoKavel50::ownsDeviceDatabases()
{
    QString sharePath;
    if (!getSharePath(sharePath))
        return false;
    // The open databases count as this device's only when their root is exactly this device's
    // share path.
    if (ZKDeviceDB::deviceRoot() == sharePath)
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the device databases are those of another device now, at"
                                        << ZKDeviceDB::deviceRoot();
    return false;
}

bool OrvoKavel50::useColumnQueries()
{
    const Key key = OrvoSettingsKeys::kNewLoadDbApi;
    // Any stored value other than "0" turns column queries on.
    return getDeviceSetting(QLatin1String(key.name), QLatin1String(key.defaultValue)) != QLatin1String("0");
}

void OrvoKavel50::rideDatabaseUnreadable(std::source_location caller)
{
    QString sharePath;
    // The result is ignored; with no drive the message names only the relative database path.
    getSharePath(sharePath);
    ORVO_TRACE_CRITICAL_AT(lcOrvoFsDevice, caller)
        << "the device's ride database cannot be read:" << sharePath + kRouteDatabase;
    setErrorReason(QStringLiteral("The device's ride database %1 cannot be read: it is damaged or no database.")
                       .arg(sharePath + kRouteDatabase));
}

bool OrvoKavel50::getProfile(QMap<QString, QString> &out)
{
    QString root;
    QString profilePath;
    // getProfile reads through the current drive, while saveProfile below requires a drive that
    // still holds the device.
    if (!getDrive(root) || !getProfilePath(profilePath))
        return false;
    return OrvoKavel50Profile(root, profilePath).read(out);
}

bool OrvoKavel50::saveProfile(const QMap<QString, QString> &values)
{
    const OrvoDrive actionDrive(deviceService());
    QString root;
    QString profilePath;
    // Either a lost drive or a missing profile setting is reported as an unplug before the write.
    if (!actionDrive.heldRoot(root) || !getProfilePath(profilePath)) {
        setErrorReason(unpluggedBefore(QStringLiteral("the profile was written")));
        return false;
    }
    if (OrvoKavel50Profile(root, profilePath).save(values))
        return true;
    setErrorReason(QStringLiteral("The profile could not be written to the device."));
    return false;
}

void OrvoKavel50::removeProfileLeftBehind(const OrvoDrive &actionDrive)
{
    QString root;
    QString profilePath;
    // With no drive or profile path, nothing is removed and nothing is reported.
    if (actionDrive.heldRoot(root) && getProfilePath(profilePath))
        OrvoKavel50Profile(root, profilePath).removeLeftBehind();
}

bool OrvoKavel50::prepareUploadProfile(const QString &file)
{
    QString root;
    QString profilePath;
    // Every failure here, of the drive, the path or the write, gets the same reason about an
    // unreadable profile.
    if (getDrive(root) && getProfilePath(profilePath) && OrvoKavel50Profile(root, profilePath).writeUpload(file))
        return true;
    setErrorReason(QStringLiteral("The device holds no profile that could be read."));
    return false;
}

OrvoProfileFields OrvoKavel50::readProfileFields()
{
    OrvoProfileFields fields;
    // Only the unit field is offered as readable.
    fields.set(OrvoKavel50Profile::unitField());
    return fields;
}

QStringList OrvoKavel50::updateComponents()
{
    return {OrvoUpdateComponent::kTotal, OrvoUpdateComponent::kApplication, OrvoUpdateComponent::kLauncher,
            OrvoUpdateComponent::kMapEngine};
}

bool OrvoKavel50::isApVersionOlderThan(const QString &version)
{
    QString ap;
    getAP(ap);
    const QVector<int> device = versionParts(ap);
    const QVector<int> reference = versionParts(version);
    // Compares part by part over the shorter list. ZK1.2.3 against ZK1.10.0 stops at 2 < 10 and
    // gives true, while ZK1.2 against ZK1.2.1 runs out equal and gives false, as do equal
    // versions. An AP that cannot be read compares as a single 0.
    for (qsizetype i = 0; i < device.size() && i < reference.size(); ++i) {
        if (device[i] != reference[i])
            return device[i] < reference[i];
    }
    return false;
}

// Each of these calls builds a fresh OrvoDrive for that one call and passes it on; the exchange
// object does the work.
void OrvoKavel50::getPOIs(QVector<OrvoClientData> &items)
{
    m_exchange.getPOIs(OrvoDrive(deviceService()), items);
}

void OrvoKavel50::getRoutes(QVector<OrvoClientData> &items)
{
    m_exchange.getRoutes(OrvoDrive(deviceService()), items);
}

void OrvoKavel50::getTracks(QVector<OrvoClientData> &items)
{
    m_exchange.getTracks(OrvoDrive(deviceService()), items);
}

void OrvoKavel50::getWorkouts(QVector<OrvoClientData> &items)
{
    m_exchange.getWorkouts(OrvoDrive(deviceService()), items);
}

bool OrvoKavel50::deletePOIs(const QVector<int> &ids)
{
    return m_exchange.deletePOIs(OrvoDrive(deviceService()), ids);
}

bool OrvoKavel50::deleteRoutes(const QVector<int> &ids)
{
    return m_exchange.deleteRoutes(OrvoDrive(deviceService()), ids);
}

bool OrvoKavel50::deleteTracks(const QVector<int> &ids)
{
    return m_exchange.deleteTracks(OrvoDrive(deviceService()), ids);
}

bool OrvoKavel50::deleteWorkouts(const QVector<int> &ids)
{
    return m_exchange.deleteWorkouts(OrvoDrive(deviceService()), ids);
}

bool OrvoKavel50::prepareUploadData(QString &zipPath, bool all)
{
    return m_exchange.prepareUploadData(OrvoDrive(deviceService()), zipPath, all);
}

QStringList OrvoKavel50::_exportTrack(const QString &folder)
{
    return m_exchange._exportTrack(OrvoDrive(deviceService()), folder);
}

bool OrvoKavel50::setShareData(const QString &zipPath)
{
    return m_exchange.setShareData(OrvoDrive(deviceService()), zipPath);
}

void OrvoKavel50::exportLog(const QString &zipPath)
{
    m_exchange.exportLog(OrvoDrive(deviceService()), zipPath);
}

// The update calls work the same way, through m_update.
void OrvoKavel50::removeUpdatePackage()
{
    m_update.removeUpdatePackage(OrvoDrive(deviceService()));
}

// The second argument is not passed on.
bool OrvoKavel50::_updateTotal(const QString &file, const QString &)
{
    return m_update._updateTotal(OrvoDrive(deviceService()), file);
}

bool OrvoKavel50::updateLaunchsec(const QString &file)
{
    return m_update.updateLaunchsec(OrvoDrive(deviceService()), file);
}

bool OrvoKavel50::_updateAP(const QString &file)
{
    return m_update._updateAP(OrvoDrive(deviceService()), file);
}

bool OrvoKavel50::_restoreFactory(const QString &folder)
{
    return m_update._restoreFactory(OrvoDrive(deviceService()), folder);
}

bool OrvoKavel50::_updateComponent(const OrvoComponentRequest &request)
{
    return m_update._updateComponent(OrvoDrive(deviceService()), request);
}

bool OrvoKavel50::_updateMapData(const QString &request)
{
    return m_update._updateMapData(OrvoDrive(deviceService()), request);
}
