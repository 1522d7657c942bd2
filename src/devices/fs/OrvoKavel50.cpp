#include "devices/fs/OrvoKavel50.h"

#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDeviceVersionUtil.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDriveBinding.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "devices/fs/OrvoKavel50Profile.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoSettingsKeys.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"
#include "search/ZKDeviceDB.h"
#include "search/ZKTrackEntry.h"
#include "sql/ZKModel.h"
#include "training/ZKWorkout.h"
#include "util/ZKTraceLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace {

using Key = OrvoSettingsKeys::Key;

const QString kUpdatingFlag = QStringLiteral("/updating@@!.ini");
const QString kFormatFlag = QStringLiteral("/format.ini");
const QString kRouteDatabase = QStringLiteral("/data/route/route.dat");
const QString kExportFolder = QStringLiteral("/Kavel50ExportTmp");
const QString kNoApVersion = QStringLiteral("ZK0.0.0.0");
const QString kNoLaunchsecVersion = QStringLiteral("0.0.0.0");
// An interrupted update leaves the version file in any of these spellings.
const QStringList kVersionFiles = {QStringLiteral("/version.ini"), QStringLiteral("/Version.ini"),
                                   QStringLiteral("/VERSION.ini"), QStringLiteral("/VERSION.INI")};
// Listing with this type lists every type.
constexpr int kEveryType = 5;
const QString kWorkoutLanguage = QStringLiteral("ENG");
const QString kShareImportFolder = QStringLiteral("/kavel50");
const QString kLogFolder = QStringLiteral("/kavel50Log");
const QString kFlashLogs = QStringLiteral("/flash.dat");
const QString kImageFolder = QStringLiteral("/kavel50image");
const QString kApFolder = QStringLiteral("/deviceAP");
const QString kLaunchSecFolder = QStringLiteral("/kavel50launchsec");
const QString kStagingPrefix = QStringLiteral("Tarv3x!#@");
const QString kUpdateOrder = QStringLiteral("/Update.ini");
const QString kReleaseIni = QStringLiteral("/release.ini");
const QString kDefaultImage = QStringLiteral("Vorna.bin");
// The checksum file the order names beside the image, at the package's top level.
const QString kChecksumFile = QStringLiteral("CKS.TXT");
// The order file addresses the device's own drive under this name.
const QString kOwnDriveName = QStringLiteral("/My Disk");
// Devices with an older application get the training applications' settings reset.
const QString kSettingsResetBefore = QStringLiteral("ZK1.3.0.8");
const QStringList kTrainingSettings = {QStringLiteral("/morvia/applications/protrainingapp/user_settings.xml"),
                                       QStringLiteral("/morvia/applications/training/user_settings.xml")};
// Packages a factory restore reinstalls, in this order.
const QString kTotalPackage = QStringLiteral("/Total.zip");
const QString kLaunchSecPackage = QStringLiteral("/LaunchSec.zip");
const QString kApPackage = QStringLiteral("/DeviceAp.zip");
const QString kComponentFolder = QStringLiteral("/Kavel50Component");
const QString kKavel60 = QStringLiteral("Kavel60");
const QString kOwnComponentFolder = QStringLiteral("/morvia/applications/cycling");
const QString kEngineVersionKey = QStringLiteral("version");
const QString kMapVersionKey = QStringLiteral("dat");
const QString kVersionIni = QStringLiteral("version.ini");
// Files of the map-engine supplier that a package carries but a drive must not get.
const QStringList kEngineExcluded = {kVersionIni};
const QStringList kMapEngineExcluded = {kVersionIni, QStringLiteral("gpstuner.dat")};
const QStringList kMapDataExcluded = {kVersionIni, QStringLiteral("mapengine.dll"), QStringLiteral("release.md5")};
const QString kMapCardLabel = QStringLiteral("kavel60map");
// Why a map engine or map data update failed, as the device's user reads it.
const QString kMapsUnpacked =
    QStringLiteral("The package %1 could not be unpacked, or holds no map files; nothing was written.");
const QString kMapsNotCopied = QStringLiteral("The map files could not be copied whole to the device or its map card.");
const QString kMapVersionNotWritten =
    QStringLiteral("The version of the map files could not be written to the device or its map card.");
const QString kNoEngineVersion =
    QStringLiteral("The package %1 does not say which version of the map engine it holds; nothing was written.");
const QString kPackageVersionFolder = QStringLiteral("/Kavel50PackageVersion");
const QString kCountriesFolder = QStringLiteral("/data/mapengine/map/Countries");
const QString kMapsInfoFolder = QStringLiteral("/data/mapsinfo");
// Share file kinds of the device database service.
constexpr int kShareRide = 2;
const QString kWorkoutIdMark = QStringLiteral("<wrklog id=\"");
// A workout id and its closing quote take far fewer bytes than this.
constexpr qint64 kWorkoutIdTextMax = 64;
constexpr qint64 kSearchBlock = 64 * 1024;
const QString kSharedRouteType = QStringLiteral("<sharetype>2</sharetype>");
const QString kOwnRouteType = QStringLiteral("<sharetype>1</sharetype>");
// The page shows a start of four-digit years only.
constexpr int kLastShownYear = 9999;

// One byte '1' in a flag file of the device.
bool writeFlagFile(const QString &path, const QString &name,
                   std::source_location caller = std::source_location::current())
{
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

QDateTime localTimeOf(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970);
}

// A time column of a ride, seconds since 1970; no time (invalid) where the row holds none or no
// number, which is no ride of 1970.
QDateTime rideTimeOf(const QVariant &column)
{
    bool number = false;
    const qint64 seconds = column.toLongLong(&number);
    return column.isNull() || !number ? QDateTime() : localTimeOf(seconds);
}

// The ride as the page lists it, for a message: its name, each control character shown as
// U+FFFD, and its start where the device gives one that a calendar shows. The device database
// is open.
QString rideLabel(const ZKTrackEntry &ride)
{
    QString name = ride.title;
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    QVector<QVariant> values;
    ZKDeviceDB::selectTraceLogById(quint32(ride.id), int(ride.id >> 32), {QStringLiteral("StartTime")}, values);
    const QDateTime start = rideTimeOf(values.value(0));
    if (!start.isValid() || start.date().year() > kLastShownYear)
        return QStringLiteral("\"%1\"").arg(name);
    return QStringLiteral("\"%1\" of %2").arg(name, start.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

OrvoClientData favoriteFromQuery(const QSqlQuery &query)
{
    OrvoClientData item;
    item.id = query.value(0).toInt();
    item.name = query.value(1).toString();
    item.description = query.value(2).toString();
    item.latitude = query.value(3).toInt();
    item.longitude = query.value(4).toInt();
    item.place = query.value(5).toString();
    item.kind = OrvoClientData::KindPoi;
    return item;
}

// The route columns after idRoute: Title, ActiveType, TotalLength, StartPlace, EndPlace,
// TotalLength, Uploaded.
OrvoClientData routeFromValues(int id, const QVector<QVariant> &values)
{
    OrvoClientData item;
    item.id = id;
    item.name = values.value(0).toString();
    item.activityType = values.value(1).toInt();
    item.totalLength = values.value(2).toInt();
    item.startPlace = values.value(3).toString();
    item.endPlace = values.value(4).toString();
    item.totalLength = values.value(5).toInt();
    item.uploaded = values.value(6).toBool();
    item.kind = OrvoClientData::KindRoute;
    return item;
}

// The ride columns after idRoute: Title, StartTime, EndTime, ActivityType, TotalLength, Uploaded.
OrvoClientData rideFromValues(int id, const QVector<QVariant> &values)
{
    OrvoClientData item;
    item.id = id;
    item.name = values.value(0).toString();
    item.startTime = rideTimeOf(values.value(1));
    item.endTime = rideTimeOf(values.value(2));
    item.activityType = values.value(3).toInt();
    item.totalLength = values.value(4).toInt();
    item.uploaded = values.value(5).toBool();
    item.kind = OrvoClientData::KindRide;
    return item;
}

QVector<QVariant> valuesAfterFirst(const QSqlQuery &query, int count)
{
    QVector<QVariant> values;
    values.reserve(count);
    for (int column = 1; column <= count; ++column)
        values.append(query.value(column));
    return values;
}

const QStringList kRouteColumns = {QStringLiteral("Title"),       QStringLiteral("ActiveType"),
                                   QStringLiteral("TotalLength"), QStringLiteral("StartPlace"),
                                   QStringLiteral("EndPlace"),    QStringLiteral("TotalLength"),
                                   QStringLiteral("Uploaded")};
const QStringList kRideColumns = {QStringLiteral("Title"),       QStringLiteral("StartTime"),
                                  QStringLiteral("EndTime"),     QStringLiteral("ActivityType"),
                                  QStringLiteral("TotalLength"), QStringLiteral("Uploaded")};

// A folder of copies made for one action, emptied and made when the action starts and removed
// when it ends, whatever its result: copies of a device's rides and logs can be large, and are
// no business of the data folder once the action is over.
class StagingFolder
{
public:
    explicit StagingFolder(QString path)
        : m_path(std::move(path))
        , m_made(OrvoUtility::removeFolder(m_path) && QDir().mkpath(m_path))
    {}
    ~StagingFolder() { OrvoUtility::removeFolder(m_path); }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const QString &path() const { return m_path; }
    bool made() const { return m_made; }

private:
    QString m_path;
    bool m_made;
};

// The offset of the first needle in the file, which is then positioned right after it; -1 when
// the file holds none.
qint64 findInFile(QFile &file, const QByteArray &needle)
{
    QByteArray window;
    qint64 windowStart = 0;
    for (QByteArray block = file.read(kSearchBlock); !block.isEmpty(); block = file.read(kSearchBlock)) {
        window += block;
        const qsizetype at = window.indexOf(needle);
        if (at >= 0) {
            const qint64 offset = windowStart + at;
            return file.seek(offset + needle.size()) ? offset : -1;
        }
        // A needle may begin in one block and end in the next.
        const qsizetype kept = qMin(window.size(), needle.size() - 1);
        windowStart += window.size() - kept;
        window = window.right(kept);
    }
    return -1;
}

// The logs a ride left in the trace-log folder; the debug log only some rides have.
void addRideLogs(qint64 key, QStringList &logs)
{
    for (const QString &path :
         {ZKTraceLog::gpsLogPath(key), ZKTraceLog::trainLogPath(key), ZKTraceLog::dbgLogPath(key)}) {
        if (QFileInfo::exists(path))
            logs.append(path);
    }
}

// The ride logs packed under their own names: they all lie in the one trace-log folder.
bool packRideLogs(const QStringList &logs, const QString &archive)
{
    const QString folder = QFileInfo(logs.first()).absolutePath();
    QStringList names;
    names.reserve(logs.size());
    for (const QString &path : logs)
        names.append(QFileInfo(path).fileName());
    if (OrvoZipUtil().compress(archive, folder, names))
        return true;
    ORVO_TRACE_WARNING(lcOrvoFsDevice) << "ride logs not packed" << archive;
    return false;
}

// The one-shot workouts among those packed: the package now carries them.
void removeOneShotWorkouts(const QVector<int> &workoutIds)
{
    for (int wid : workoutIds) {
        const std::unique_ptr<ZKWorkout> workout = ZKDeviceDB::readWorkoutHeader(wid);
        if (workout && workout->isOneShot())
            ZKDeviceDB::deleteWorkoutOf(*workout);
    }
}

// Rides travel as the maker's activity files: the same GPX under another extension.
void renameRidesForUpload(const QString &folder)
{
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files)) {
        if (file.suffix() != QLatin1String("gpx"))
            continue;
        const QString target = dir.filePath(file.completeBaseName() + QStringLiteral(".krm"));
        if (!QFile::rename(file.filePath(), target))
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not renamed" << file.filePath();
    }
}

// A shared ".krm" file is a GPX file under the maker's extension.
void renameSharedRides(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (!name.contains(QLatin1String(".krm")))
            continue;
        QString target = name;
        target.replace(QLatin1String(".krm"), QLatin1String(".gpx"));
        OrvoDriveFiles::removeFile(dir.filePath(target));
        if (!QFile::rename(dir.filePath(name), dir.filePath(target)))
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not renamed" << dir.filePath(name);
    }
}

// A route shared by someone else is stored as the user's own.
bool makeShareOwn(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    text.replace(kSharedRouteType, kOwnRouteType);
    QSaveFile out(path);
    const QByteArray bytes = text.toUtf8();
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && commitSaveFile(out);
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

QByteArray md5Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Removes every entry of the folder whose name has the text before its first "." of name,
// except the kept ones; true when all of them went.
bool removeOtherVersions(const QString &folder, const QString &name, const QStringList &kept)
{
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    bool removed = true;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().section(QLatin1Char('.'), 0, 0) != stem || kept.contains(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            removed = OrvoDriveFiles::removeDir(entry.filePath()) && removed;
        else
            removed = OrvoDriveFiles::removeFile(entry.filePath()) && removed;
    }
    return removed;
}

// OrvoDeviceIniFile drops the blanks around a value and one pair of quotes around it, and a
// line ends at its line break.
bool readsBackAsWritten(const QString &value)
{
    const bool quoted = value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    return value == value.trimmed() && !quoted && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QLatin1Char('\r'));
}

// "version.ini" with "key=value" as its first line, above any group, where the reader looks
// first; the key's other lines above the groups or in "[General]" (where settings files put
// keys without a group) go, so that no older value of it is left to be read.
QByteArray versionFileText(const QByteArray &old, const QString &key, const QString &value)
{
    QByteArray text = key.toUtf8() + '=' + value.toUtf8() + "\r\n";
    bool ungrouped = true;
    QList<QByteArray> lines = old.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QByteArray &line : std::as_const(lines)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            ungrouped = trimmed.compare("[General]", Qt::CaseInsensitive) == 0;
        } else if (ungrouped) {
            const qsizetype equals = trimmed.indexOf('=');
            if (equals > 0 && QString::fromUtf8(trimmed.left(equals).trimmed()).compare(key, Qt::CaseInsensitive) == 0)
                continue;
        }
        text += line + '\n';
    }
    return text;
}

// Whether a file lies anywhere below the folder.
bool holdsAnyFile(const QString &folder)
{
    QStringList files;
    OrvoUtility::listFilesRecursive(folder, files);
    return !files.isEmpty();
}

// Every file below the folder, named relative to it.
bool zipLogFolder(const QString &zipPath, const QString &folder)
{
    QStringList files;
    OrvoUtility::listFilesRecursive(folder, files);
    const QDir base(folder);
    QStringList names;
    names.reserve(files.size());
    for (const QString &path : std::as_const(files))
        names.append(base.relativeFilePath(path));
    return OrvoZipUtil().compress(zipPath, folder, names);
}

// The versions a map package gives of itself in the version.ini it carries, one for each key,
// for a request that names none; empty where the package gives none.
QStringList packageVersions(const QString &package, const QStringList &keys)
{
    const QString folder = OrvoEnv::instance()->tmpDir() + kPackageVersionFolder;
    OrvoDriveFiles::removeDir(folder);
    QDir().mkpath(folder);
    OrvoDeviceIniFile ini(folder + QLatin1Char('/') + kVersionIni);
    const bool read = OrvoZipUtil().decompressEntries(package, folder, {kVersionIni}) &&
                      QFileInfo::exists(folder + QLatin1Char('/') + kVersionIni) && ini.load();
    QStringList versions;
    for (const QString &key : keys)
        versions.append(read && ini.containsSetting(key) ? ini.settingValue(key).trimmed() : QString());
    OrvoDriveFiles::removeDir(folder);
    return versions;
}

} // namespace

std::atomic_bool OrvoKavel50::s_restorePhase{false};

OrvoKavel50::OrvoKavel50() = default;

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
    const OrvoDriveBinding bound(deviceService());
    OrvoFunctionTrace trace;
    // The device came back formatted in the middle of a factory restore: nothing on it to read.
    if (restorePhase()) {
        OrvoEnv::instance()->setForceDeviceUpdate(true);
        return true;
    }
    if (!prepareDatabase())
        return false;
    removeProfileLeftBehind();
    QString appPath;
    if (isUpdating() && getAppPath(appPath)) {
        for (const QString &name : kVersionFiles)
            OrvoDriveFiles::removeFile(appPath + name);
    }
    return true;
}

bool OrvoKavel50::prepareDatabase()
{
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root))
        return false;
    QString sharePath;
    QString traceLogPath;
    if (!getSharePath(sharePath) || !getTraceLogPath(traceLogPath))
        return false;
    QString version;
    getAP(version);
    QString model;
    getName(model);
    ZKTraceLog::setDeviceVersion(version);
    ZKTraceLog::setModelName(model);
    {
        const QWriteLocker inUse(&ZKDeviceDB::rootsInUse());
        ZKDeviceDB::openDeviceDatabases(sharePath, QString(), OrvoEnv::instance()->tmpDir() + kExportFolder);
        ZKTraceLog::setDataDir(traceLogPath);
    }
    closeDeviceDatabases();
    return true;
}

bool OrvoKavel50::rootPath(const QString &relative, QString &path)
{
    QString root;
    if (!getDrive(root))
        return false;
    path = root + relative;
    return true;
}

bool OrvoKavel50::makeFolderOnDrive(const QString &folder, std::source_location caller)
{
    QString root;
    return OrvoDriveBinding::heldRoot(deviceService(), root, caller) && OrvoUtility::makeFolderBelow(root, folder);
}

bool OrvoKavel50::settingPath(const char *key, const char *defaultValue, QString &path)
{
    QString root;
    if (!getDrive(root))
        return false;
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
    return getAP(version);
}

bool OrvoKavel50::getInternalStorage(qint64 &total, qint64 &free)
{
    QString root;
    if (!getDrive(root))
        return false;
    quint64 totalBytes = 0;
    quint64 freeBytes = 0;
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
    const OrvoDriveBinding bound(deviceService());
    // The flag goes up only on a drive that still holds the device, and comes down from the
    // drive it went up on, whatever is mounted in its place by then: an update taken back
    // leaves no flag of its own behind.
    QString root;
    if (on)
        return OrvoDriveBinding::heldRoot(deviceService(), root) && writeFlagFile(root + kUpdatingFlag, kUpdatingFlag);
    if (!OrvoDriveBinding::ownRoot(deviceService(), root))
        return false;
    const QString path = root + kUpdatingFlag;
    if (OrvoDriveFiles::removeFile(path))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "remove " << path << "failed";
    return false;
}

bool OrvoKavel50::isUpdating()
{
    QString path;
    return rootPath(kUpdatingFlag, path) && QFileInfo::exists(path);
}

void OrvoKavel50::formatDevice()
{
    const OrvoDriveBinding bound(deviceService());
    writeFormatFlag();
}

bool OrvoKavel50::writeFormatFlag()
{
    QString root;
    return OrvoDriveBinding::heldRoot(deviceService(), root) && writeFlagFile(root + kFormatFlag, kFormatFlag);
}

bool OrvoKavel50::copyIntoRoot(const QString &source, QStringList &copied, std::source_location caller)
{
    const QFileInfoList entries = OrvoDriveFiles::copiedEntries(source);
    // One step an entry, and one for what follows the copy.
    const qsizetype steps = entries.size() + 1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString root;
        if (!OrvoDriveBinding::heldRoot(deviceService(), root, caller) ||
            !OrvoDriveFiles::copyEntry(entries.at(i), root, &copied))
            return false;
        stepProgress(i + 1, steps);
    }
    return true;
}

bool OrvoKavel50::zipFolder(const QString &zipPath, const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    return OrvoZipUtil().compress(zipPath, folder, names);
}

bool OrvoKavel50::hasRouteDatabase()
{
    QString sharePath;
    return getSharePath(sharePath) && QFileInfo::exists(sharePath + kRouteDatabase) && ownsDeviceDatabases();
}

// The client of a device plugged since opened its own databases, and an action that goes on
// after its drive was unplugged reads and writes none of that device's.
bool OrvoKavel50::ownsDeviceDatabases()
{
    QString sharePath;
    if (!getSharePath(sharePath))
        return false;
    if (ZKDeviceDB::deviceRoot() == sharePath)
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the device databases are those of another device now, at"
                                        << ZKDeviceDB::deviceRoot();
    return false;
}

bool OrvoKavel50::useColumnQueries()
{
    const Key key = OrvoSettingsKeys::kNewLoadDbApi;
    return getDeviceSetting(QLatin1String(key.name), QLatin1String(key.defaultValue)) != QLatin1String("0");
}

void OrvoKavel50::getPOIs(QVector<OrvoClientData> &items)
{
    if (useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryFavorites({QStringLiteral("idMyFavorite"), QStringLiteral("Name"),
                                                      QStringLiteral("Info"), QStringLiteral("Latitude"),
                                                      QStringLiteral("Longitude"), QStringLiteral("Place")});
        while (query.next())
            items.append(favoriteFromQuery(query));
        query.finish();
    } else {
        QMap<qint64, QString> favorites;
        ZKDeviceDB::listFavorites(favorites);
        for (auto it = favorites.cbegin(); it != favorites.cend(); ++it) {
            ZKFavoriteRecord record;
            record.id = -1;
            ZKDeviceDB::readFavorite(it.key(), record);
            OrvoClientData item;
            item.id = int(it.key());
            item.name = it.value();
            item.description = record.info;
            item.latitude = record.latitude;
            item.longitude = record.longitude;
            item.place = record.place;
            items.append(item);
        }
    }
    closeDeviceDatabases();
}

void OrvoKavel50::getRoutes(QVector<OrvoClientData> &items)
{
    if (!hasRouteDatabase())
        return;
    if (useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryRoutes(QStringList{QStringLiteral("idRoute")} + kRouteColumns);
        while (query.next())
            items.append(routeFromValues(query.value(0).toInt(), valuesAfterFirst(query, kRouteColumns.size())));
        query.finish();
    } else {
        QMap<qint64, QString> routes;
        ZKDeviceDB::listRoutes(kEveryType, routes, QString());
        for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
            QVector<QVariant> values;
            ZKDeviceDB::selectRouteById(quint32(it.key()), int(it.key() >> 32), kRouteColumns, values);
            items.append(routeFromValues(int(it.key()), values));
        }
    }
    closeDeviceDatabases();
}

void OrvoKavel50::rideDatabaseUnreadable(std::source_location caller)
{
    QString sharePath;
    getSharePath(sharePath);
    ORVO_TRACE_CRITICAL_AT(lcOrvoFsDevice, caller)
        << "the device's ride database cannot be read:" << sharePath + kRouteDatabase;
    setError(true);
}

// A drive replaced by another Kavel50 at the same mount point passes hasRouteDatabase: only the
// device file tells them apart.
bool OrvoKavel50::listOwnRides(QVector<ZKTrackEntry> &rides, std::source_location caller)
{
    QString root;
    const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
    if (!OrvoDriveBinding::heldRoot(deviceService(), root, caller) || !hasRouteDatabase())
        return false;
    if (ZKDeviceDB::listTracks(kEveryType, rides, false))
        return true;
    rideDatabaseUnreadable(caller);
    return false;
}

void OrvoKavel50::getTracks(QVector<OrvoClientData> &items)
{
    const OrvoDriveBinding bound(deviceService());
    if (!hasRouteDatabase())
        return;
    bool read = true;
    if (useColumnQueries()) {
        QSqlQuery query = ZKDeviceDB::queryTraceLogs(QStringList{QStringLiteral("idRoute")} + kRideColumns);
        read = query.isActive();
        while (query.next())
            items.append(rideFromValues(query.value(0).toInt(), valuesAfterFirst(query, kRideColumns.size())));
        query.finish();
    } else {
        QVector<ZKTrackEntry> rides;
        // A listing that fails has told why: a ride database that cannot be read raised the error
        // flag, a drive that no longer holds the device lists nothing and is no such database.
        listOwnRides(rides);
        for (const ZKTrackEntry &ride : std::as_const(rides)) {
            QVector<QVariant> values;
            ZKDeviceDB::selectTraceLogById(quint32(ride.id), int(ride.id >> 32), kRideColumns, values);
            items.append(rideFromValues(int(ride.id), values));
        }
    }
    closeDeviceDatabases();
    if (!read)
        rideDatabaseUnreadable();
}

void OrvoKavel50::clearWorkouts()
{
    m_workouts.clear();
}

void OrvoKavel50::getWorkouts(QVector<OrvoClientData> &items)
{
    if (!hasRouteDatabase())
        return;
    clearWorkouts();
    ZKDeviceDB::listWorkouts(m_workouts, false);
    items.reserve(items.size() + qsizetype(m_workouts.size()));
    for (size_t i = 0; i < m_workouts.size(); ++i) {
        ZKWorkout &workout = *m_workouts[i];
        ZKDeviceDB::readWorkout(workout);
        OrvoClientData item;
        item.id = int(i);
        item.name = ZKDeviceDB::pickLanguageText(workout.name(), kWorkoutLanguage);
        QDateTime date = workout.dateTime();
        date.setTimeZone(QTimeZone::utc());
        item.startTime = localTimeOf(date.toSecsSinceEpoch());
        item.kind = OrvoClientData::KindWorkout;
        item.workoutType = workout.type();
        item.subType = workout.subtype();
        items.append(item);
    }
    closeDeviceDatabases();
}

bool OrvoKavel50::deletePOI(int id)
{
    const bool deleted = ZKDeviceDB::deleteFavorite(id);
    closeDeviceDatabases();
    return deleted;
}

bool OrvoKavel50::deleteRoute(int id)
{
    const bool deleted = ZKDeviceDB::deleteRoute(id, 0);
    closeDeviceDatabases();
    return deleted;
}

// Every item is tried, each only while the drive still holds this device: a drive pulled or
// replaced by another device between two items keeps every item it holds. True when all of
// them went; otherwise the note says how many of the items (named by items) did.
bool OrvoKavel50::deleteEach(const QVector<int> &ids, const QString &items, const std::function<bool(int)> &remove,
                             std::source_location caller)
{
    const QString unplugged = unpluggedBefore(QStringLiteral("the deletion ended"));
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root, caller)) {
        setErrorReason(unplugged);
        addActionNote(deletedNote(0, ids.size(), items));
        return false;
    }
    qsizetype deleted = 0;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
        if ((i > 0 && !OrvoDriveBinding::heldRoot(deviceService(), root, caller)) || !ownsDeviceDatabases()) {
            setErrorReason(unplugged);
            addActionNote(deletedNote(deleted, ids.size(), items));
            return false;
        }
        if (remove(ids.at(i)))
            ++deleted;
        else
            ORVO_TRACE_WARNING_AT(lcOrvoFsDevice, caller) << "the item" << ids.at(i) << "was not deleted";
        stepProgress(i + 1, ids.size());
    }
    if (deleted == ids.size())
        return true;
    setErrorReason(QStringLiteral("Not everything chosen could be deleted from the device."));
    addActionNote(deletedNote(deleted, ids.size(), items));
    return false;
}

// The database service takes a missing favourites file for nothing to delete: a device without
// its share folder answers here.
bool OrvoKavel50::deletePOIs(const QVector<int> &ids)
{
    const OrvoDriveBinding bound(deviceService());
    QString sharePath;
    if (!getSharePath(sharePath) || !QFileInfo(sharePath).isDir())
        return false;
    return deleteEach(ids, QStringLiteral("places"), [this](int id) { return deletePOI(id); });
}

bool OrvoKavel50::deleteRoutes(const QVector<int> &ids)
{
    const OrvoDriveBinding bound(deviceService());
    if (!hasRouteDatabase())
        return false;
    return deleteEach(ids, QStringLiteral("routes"), [this](int id) { return deleteRoute(id); });
}

// Deletes the rows of the batch in one transaction, then the files of the rides whose rows
// went, each step only while the drive still holds this device and its databases are the
// device's own. A cut keeps every row of the batch or none, and removes files only of rows
// whose deletion committed: a drive replaced right after the commit keeps those files for the
// next deletion's sweep. The rides whose rows went are added to deleted; false when the batch
// stopped.
bool OrvoKavel50::deleteRideBatch(const QVector<int> &ids, const std::function<void()> &step, qsizetype &deleted)
{
    const QString unplugged = unpluggedBefore(QStringLiteral("the deletion ended"));
    const auto held = [this] {
        QString root;
        return OrvoDriveBinding::heldRoot(deviceService(), root) && ownsDeviceDatabases();
    };
    const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
    if (!held()) {
        setErrorReason(unplugged);
        return false;
    }
    const std::optional<QVector<qint64>> keys =
        ZKDeviceDB::deleteTracks(QVector<qint64>(ids.cbegin(), ids.cend()), step);
    if (!keys) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "a batch of" << ids.size() << "rides kept its rows";
        setErrorReason(held() ? QStringLiteral("The rides could not be deleted from the device.") : unplugged);
        return false;
    }
    deleted += keys->size();
    if (!held()) {
        setErrorReason(unplugged);
        return false;
    }
    ZKDeviceDB::removeRideFilesOf(*keys, step);
    return true;
}

// A deletion that does not end with every ride gone, or that its drive's change cut, says how
// many went.
bool OrvoKavel50::deleteTracks(const QVector<int> &ids)
{
    const OrvoDriveBinding bound(deviceService());
    const QString rides = QStringLiteral("rides");
    const QString unplugged = unpluggedBefore(QStringLiteral("the deletion ended"));
    QString root;
    if (!hasRouteDatabase()) {
        setErrorReason(OrvoDriveBinding::heldRoot(deviceService(), root)
                           ? QStringLiteral("The device holds no ride database.")
                           : unplugged);
        addActionNote(deletedNote(0, ids.size(), rides));
        return false;
    }
    // Each ride's row and its files are a step each; the progress shows all done only once the
    // action ends.
    const qsizetype steps = 2 * ids.size() + 1;
    qsizetype done = 0;
    const auto step = [this, &done, steps] { stepProgress(++done, steps); };
    qsizetype deleted = 0;
    for (qsizetype first = 0; first < ids.size(); first += kRidesABatch) {
        if (!deleteRideBatch(ids.mid(first, kRidesABatch), step, deleted)) {
            closeDeviceDatabases();
            addActionNote(deletedNote(deleted, ids.size(), rides));
            return false;
        }
    }
    // The files an earlier deletion cut between a ride's rows and its files left go too, from
    // the drive that held the rows only.
    const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
    const bool swept = OrvoDriveBinding::heldRoot(deviceService(), root) && hasRouteDatabase();
    if (swept)
        ZKDeviceDB::removeUnlistedRideFiles();
    closeDeviceDatabases();
    if (swept && deleted == ids.size())
        return true;
    setErrorReason(swept ? QStringLiteral("Not everything chosen could be deleted from the device.") : unplugged);
    addActionNote(deletedNote(deleted, ids.size(), rides));
    return false;
}

// A workout is gone when its row and its intervals went together and no row of it is left.
bool OrvoKavel50::workoutDeleted(int id)
{
    if (id < 0 || size_t(id) >= m_workouts.size() || !m_workouts[size_t(id)])
        return false;
    const ZKWorkout &workout = *m_workouts[size_t(id)];
    if (!ZKDeviceDB::deleteWorkoutOf(workout) || ZKDeviceDB::findWorkoutId(workout.id()) == workout.rowId())
        return false;
    m_workouts[size_t(id)].reset();
    return true;
}

bool OrvoKavel50::deleteWorkouts(const QVector<int> &ids)
{
    const OrvoDriveBinding bound(deviceService());
    if (!hasRouteDatabase())
        return false;
    // A repeated index is one deletion, not a second one that finds nothing.
    QVector<int> unique = ids;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const bool all = deleteEach(unique, QStringLiteral("workouts"), [this](int id) { return workoutDeleted(id); });
    closeDeviceDatabases();
    return all;
}

bool OrvoKavel50::getProfile(QMap<QString, QString> &out)
{
    QString root;
    QString profilePath;
    if (!getDrive(root) || !getProfilePath(profilePath))
        return false;
    return OrvoKavel50Profile(root, profilePath).read(out);
}

bool OrvoKavel50::saveProfile(const QMap<QString, QString> &values)
{
    const OrvoDriveBinding bound(deviceService());
    QString root;
    QString profilePath;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root) || !getProfilePath(profilePath)) {
        setErrorReason(unpluggedBefore(QStringLiteral("the profile was written")));
        return false;
    }
    if (OrvoKavel50Profile(root, profilePath).save(values))
        return true;
    setErrorReason(QStringLiteral("The profile could not be written to the device."));
    return false;
}

void OrvoKavel50::removeProfileLeftBehind()
{
    QString root;
    QString profilePath;
    if (OrvoDriveBinding::heldRoot(deviceService(), root) && getProfilePath(profilePath))
        OrvoKavel50Profile(root, profilePath).removeLeftBehind();
}

bool OrvoKavel50::prepareUploadProfile(const QString &file)
{
    QString root;
    QString profilePath;
    if (getDrive(root) && getProfilePath(profilePath) && OrvoKavel50Profile(root, profilePath).writeUpload(file))
        return true;
    setErrorReason(QStringLiteral("The device holds no profile that could be read."));
    return false;
}

OrvoProfileFields OrvoKavel50::readProfileFields()
{
    OrvoProfileFields fields;
    fields.set(OrvoKavel50Profile::unitField());
    return fields;
}

QString OrvoKavel50::exportFolder()
{
    return OrvoEnv::instance()->tmpDir() + kExportFolder;
}

std::optional<int> OrvoKavel50::workoutIdOfRide(const QString &gpxPath)
{
    QFile file(gpxPath);
    if (!file.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "prepareUploadData, get workout id open file error " << gpxPath;
        return std::nullopt;
    }
    // A ride's GPX can be large: it is searched a block at a time, never read whole.
    if (findInFile(file, kWorkoutIdMark.toUtf8()) <= 0)
        return std::nullopt;
    const QByteArray rest = file.read(kWorkoutIdTextMax);
    const qsizetype end = rest.indexOf('"');
    bool ok = false;
    const int id = end < 0 ? 0 : QString::fromUtf8(rest.left(end)).toInt(&ok);
    return ok ? std::optional<int>(id) : std::nullopt;
}

QString OrvoKavel50::exportVersionText()
{
    QString version;
    getAP(version);
    return version + QStringLiteral(" Orvo") + OrvoEnv::version();
}

// With all false only rides not uploaded yet are packed, and they are marked uploaded once the
// package is written, so a failed package leaves them for the next one. The package and its
// marks are of the drive's own device: another one mounted in its place, before the call or
// while the package is made, gets no mark and no package.
bool OrvoKavel50::prepareUploadData(QString &zipPath, bool all)
{
    const OrvoDriveBinding bound(deviceService());
    const QString unplugged = unpluggedBefore(QStringLiteral("the upload package was made"));
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root) || !hasRouteDatabase()) {
        setErrorReason(unplugged);
        return false;
    }
    const StagingFolder staging(exportFolder());
    const QString &folder = staging.path();
    if (!zipPath.isEmpty() && QFileInfo::exists(zipPath) && !OrvoDriveFiles::removeFile(zipPath))
        return false;
    ZKTraceLog::setDeviceVersion(exportVersionText());

    QVector<ZKTrackEntry> rides;
    if (!listOwnRides(rides)) {
        closeDeviceDatabases();
        return false;
    }
    QVector<qint64> newRides;
    QVector<int> workoutIds;
    QStringList logs;
    // A part that could not be staged (a full disk) fails the package: it would lack a ride.
    bool staged = true;
    for (qsizetype i = 0; i < rides.size(); ++i) {
        const ZKTrackEntry &ride = rides.at(i);
        // Each ride is a step of the package, and the zip its last.
        stepProgress(i, rides.size() + 1);
        bool uploaded = false;
        const QString path = ZKDeviceDB::exportShareFile(kShareRide, ride.id, uploaded, 0);
        if (path.isEmpty()) {
            // A ride without its log has nothing to stage.
            staged = staged && !QFileInfo::exists(ZKTraceLog::gpsLogPath(quint32(ride.id)));
            continue;
        }
        if (!all && uploaded) {
            OrvoDriveFiles::removeFile(path);
            continue;
        }
        if (!all)
            newRides.append(ride.id);
        const std::optional<int> workoutId = workoutIdOfRide(path);
        if (workoutId && !workoutIds.contains(*workoutId))
            workoutIds.append(*workoutId);
        addRideLogs(quint32(ride.id), logs);
    }
    // One-shot workouts stay on the device until the package holding them is written whole.
    // A ride may name a workout the device no longer holds: there is nothing of it to stage.
    for (int wid : std::as_const(workoutIds)) {
        const bool written = ZKDeviceDB::exportWorkout(
            wid, ZKDeviceDB::exportDir() + QStringLiteral("/export-%1.wrk").arg(wid), ZKDeviceDB::OneShot::Keep);
        staged = staged && (written || ZKDeviceDB::findWorkoutId(wid) < 0);
    }
    renameRidesForUpload(folder);
    if (!logs.isEmpty())
        staged = packRideLogs(logs, folder + kFlashLogs) && staged;
    if (zipPath.isEmpty())
        zipPath = OrvoEnv::instance()->tmpDir() + QLatin1Char('/') + OrvoEnv::instance()->uploadFileName();

    if (!staged) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "not every ride, workout or log was staged";
        setErrorReason(QStringLiteral("Not every ride, workout or log of the device could be read for the package."));
    }
    stepProgress(rides.size(), rides.size() + 1);
    const bool zipped = staged && zipFolder(zipPath, folder);
    if (!zipped) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "zip file failed: " << zipPath;
        setErrorReason(QStringLiteral("The upload package %1 could not be written.").arg(zipPath));
    }
    // A drive replaced meanwhile may have given the package another device's rides; the rides
    // read are marked uploaded only while the device databases are still this drive's.
    const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
    const bool held = zipped && OrvoDriveBinding::heldRoot(deviceService(), root) && hasRouteDatabase();
    if (held) {
        for (qint64 id : std::as_const(newRides))
            ZKDeviceDB::setTrackUploaded(quint32(id), int(id >> 32), true);
        removeOneShotWorkouts(workoutIds);
    } else if (zipped) {
        setErrorReason(unplugged);
        OrvoDriveFiles::removeFile(zipPath);
    }
    closeDeviceDatabases();
    return held;
}

QStringList OrvoKavel50::_exportTrack(const QString &folder)
{
    const OrvoDriveBinding bound(deviceService());
    // A drive pulled or replaced has exported nothing of the device; only a device without its
    // ride database has no ride to export.
    const QString unplugged = unpluggedBefore(QStringLiteral("its rides were exported"));
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root) || !ownsDeviceDatabases()) {
        setErrorReason(unplugged);
        return {};
    }
    if (!hasRouteDatabase())
        return {};
    const StagingFolder staging(exportFolder());
    if (folder.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "invalid path:" << folder;
        setError(true);
        return {};
    }
    const QString target = QFileInfo(folder).absoluteFilePath();
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target)) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "can't create foler " << target;
        setErrorReason(QStringLiteral("The folder %1 could not be made.").arg(target));
        return {};
    }
    QString model;
    getName(model);
    ZKTraceLog::setDeviceVersion(exportVersionText());
    ZKTraceLog::setModelName(model);

    QVector<ZKTrackEntry> rides;
    if (!listOwnRides(rides)) {
        closeDeviceDatabases();
        setErrorReason(QStringLiteral("The device's list of rides could not be read."));
        return {};
    }
    // The rides whose file could not be made, as the page lists them: the others still go.
    QStringList leftOut;
    for (qsizetype i = 0; i < rides.size(); ++i) {
        // Each ride is a step of the export, and the copy into the folder its last.
        stepProgress(i, rides.size() + 1);
        // A ride of the drive plugged since is none of this drive's.
        const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
        if (!hasRouteDatabase()) {
            closeDeviceDatabases();
            setErrorReason(unplugged);
            return {};
        }
        bool uploaded = false;
        if (ZKDeviceDB::exportShareFile(kShareRide, rides.at(i).id, uploaded, 0).isEmpty()) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "ride" << rides.at(i).id << "not exported";
            leftOut << rideLabel(rides.at(i));
        }
    }
    closeDeviceDatabases();
    stepProgress(rides.size(), rides.size() + 1);
    QStringList staged;
    for (const QFileInfo &file : QDir(staging.path()).entryInfoList(QDir::Files, QDir::Name))
        staged.append(file.filePath());
    const QStringList copied = copyExportedFiles(staged, target);
    if (copied.size() == staged.size() && !leftOut.isEmpty()) {
        setErrorReason(QStringLiteral("Not every ride was exported: %1 could not be read from the device; the others "
                                      "were written to %2.")
                           .arg(leftOut.join(QStringLiteral(", ")), target));
    }
    return copied;
}

// A package that does not unpack imports nothing and answers false. Every item is tried; the
// answer is true only when each of them was imported, and a package without any item is no
// import at all. A part import names in its log line, which the page shows, the items stored
// and those not.
bool OrvoKavel50::setShareData(const QString &zipPath)
{
    const OrvoDriveBinding bound(deviceService());
    const QString unplugged = unpluggedBefore(QStringLiteral("the import ended"));
    if (!hasRouteDatabase()) {
        setErrorReason(unplugged);
        return false;
    }
    const StagingFolder staging(OrvoEnv::instance()->tmpDir() + kShareImportFolder);
    const QString &folder = staging.path();
    if (!staging.made() || !OrvoZipUtil().decompress(zipPath, folder)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "unzip failed: " << zipPath;
        setErrorReason(notUnpackedReason(zipPath));
        return false;
    }
    renameSharedRides(folder);
    ZKTraceLog::setDeviceVersion(exportVersionText());
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QStringList imported;
    QStringList refused;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        stepProgress(i, names.size());
        const QString path = dir.filePath(name);
        if (!makeShareOwn(path)) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not imported, can not rewrite" << name;
            refused.append(name);
            continue;
        }
        // Each item is a write to the drive, which may have been pulled or replaced since the last.
        QString root;
        const QReadLocker inUse(&ZKDeviceDB::rootsInUse());
        if (!OrvoDriveBinding::heldRoot(deviceService(), root) || !hasRouteDatabase()) {
            setErrorReason(unplugged);
            refused.append(name);
            continue;
        }
        ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "import" << path;
        if (!ZKDeviceDB::importShareFile(path, false)) {
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "not imported, no route or workout the device takes:" << name;
            refused.append(name);
            continue;
        }
        imported.append(name);
    }
    closeDeviceDatabases();
    if (names.isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "nothing to import in" << zipPath;
        setErrorReason(QStringLiteral("The package holds nothing to import."));
    } else if (!refused.isEmpty()) {
        const QString stored = importedNote(imported, refused);
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << qPrintable(stored);
        setErrorReason(QStringLiteral("Not every route or workout of the package could be imported."));
        addActionNote(stored);
    }
    return refused.isEmpty() && !names.isEmpty();
}

// The zip is written only when every dump and log was copied, and the device's "/syslog" is
// removed only once the zip holding it was written; the error flag tells whether it was. The
// zip names its files relative to the log folder.
void OrvoKavel50::exportLog(const QString &zipPath)
{
    const OrvoDriveBinding bound(deviceService());
    QString root;
    if (!getDrive(root)) {
        setError(true);
        return;
    }
    const StagingFolder staging(OrvoEnv::instance()->tmpDir() + kLogFolder);
    const QString &folder = staging.path();
    const QString crashDump = folder + QStringLiteral("/crashdump");
    bool staged = staging.made() && QDir().mkpath(crashDump) &&
                  OrvoUtility::copyFolder(root + QStringLiteral("/DumpFiles"), crashDump, {}, nullptr);
    if (!staged)
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "dump files not all copied";
    const QString deviceLogs = root + QStringLiteral("/syslog");
    const bool hasLogs = QFileInfo(deviceLogs).isDir();
    if (staged && hasLogs) {
        const QString logs = folder + QStringLiteral("/syslog");
        staged = QDir().mkpath(logs) && OrvoUtility::copyFolder(deviceLogs, logs, {}, nullptr);
        if (!staged)
            ORVO_TRACE_WARNING(lcOrvoFsDevice) << "syslog not all copied, left on the device";
    }
    const bool written = staged && zipLogFolder(zipPath, folder);
    if (staged && !written)
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "log zip not written" << zipPath;
    // The logs go only from the drive they were copied from.
    if (written && hasLogs && OrvoDriveBinding::heldRoot(deviceService(), root))
        OrvoUtility::removeFolder(deviceLogs);
    setError(!written);
}

void OrvoKavel50::removeUpdatePackage()
{
    const OrvoDriveBinding bound(deviceService());
    QString root;
    if (OrvoDriveBinding::heldRoot(deviceService(), root))
        removeStagedPackages(root);
}

void OrvoKavel50::removeStagedPackages(const QString &root)
{
    const QFileInfoList staged =
        QDir(root + QLatin1Char('/'))
            .entryInfoList({kStagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : staged)
        OrvoDriveFiles::removeDir(folder.filePath());
}

QString OrvoKavel50::firmwareImageName(const QString &packageFolder)
{
    const QString release = packageFolder + kReleaseIni;
    if (!QFileInfo::exists(release))
        return kDefaultImage;
    const QString name = getImageMetaInfo(release).imageName;
    return name.isEmpty() ? kDefaultImage : name + QStringLiteral(".bin");
}

bool OrvoKavel50::writeUpdateOrder(const QString &root, const QString &staging, const QString &imageName)
{
    const QString folder = kOwnDriveName + staging;
    const QByteArray order = QStringLiteral("[Update.ini]\r\nVersion=02\r\n[Total]\r\nUpdate=true\r\n"
                                            "Name=%1/%2\r\nCRC=%1/%3\r\n")
                                 .arg(folder, imageName, kChecksumFile)
                                 .toUtf8();
    const QString path = root + kUpdateOrder;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "write update.ini failed";
        return false;
    }
    if (file.write(order) != order.size() || !commitSaveFile(file)) {
        // An order left from an earlier update would name a staging folder that is gone.
        OrvoDriveFiles::removeFile(path);
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "write update.ini failed" << file.errorString();
        return false;
    }
    OrvoDriveFiles::checkFiles({path});
    return true;
}

bool OrvoKavel50::listsFirmware(const QString &package, const QString &local, QString &imageName)
{
    OrvoZipUtil zip;
    QStringList names;
    const QString release = kReleaseIni.mid(1);
    if (!zip.entryNames(package, names) ||
        (names.contains(release) && !zip.decompressEntries(package, local, {release})))
        return false;
    imageName = firmwareImageName(local);
    for (const QString &name : {imageName, kChecksumFile}) {
        if (!names.contains(name)) {
            ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package lacks" << name;
            return false;
        }
    }
    return true;
}

bool OrvoKavel50::holdsFirmware(const QString &packageFolder, QString &imageName)
{
    imageName = firmwareImageName(packageFolder);
    if (imageName.contains(QLatin1Char('/')) || imageName.contains(QLatin1Char('\\'))) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package names no plain image file:" << imageName;
        return false;
    }
    for (const QString &name : {imageName, kChecksumFile}) {
        if (!QFileInfo(packageFolder + QLatin1Char('/') + name).isFile()) {
            ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package lacks" << name;
            return false;
        }
    }
    return true;
}

bool OrvoKavel50::_updateTotal(const QString &file, const QString &)
{
    const OrvoDriveBinding bound(deviceService());
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root))
        return false;
    const QString local = OrvoEnv::instance()->tmpDir() + kImageFolder;
    OrvoDriveFiles::removeDir(local);
    if (!QDir().mkpath(local))
        return false;
    // Checked on the computer before anything reaches the drive: an order naming an image that
    // is not there would leave the device with an update it cannot install. The zip's directory
    // is asked first, so that a package without its image is refused before it is unpacked.
    QString imageName;
    if (!listsFirmware(file, local, imageName) || !OrvoZipUtil().decompress(file, local) ||
        !holdsFirmware(local, imageName)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "firmware package refused:" << file;
        setErrorReason(QStringLiteral("The package %1 holds no firmware this device takes, or it is damaged; "
                                      "nothing was written.")
                           .arg(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The unpack takes seconds: the drive may have been pulled or replaced meanwhile.
    if (!OrvoDriveBinding::heldRoot(deviceService(), root)) {
        setErrorReason(unpluggedBefore(QStringLiteral("the firmware was copied to it")));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    removeUpdatePackage();
    setUpdatingFlag(true);
    const qint64 seconds = OrvoDeviceWaits::current().currentUtc().toSecsSinceEpoch();
    const QString staging = QLatin1Char('/') + kStagingPrefix + QString::number(seconds);
    const bool made = makeFolderOnDrive(root + staging);
    bool result = made && OrvoDriveFiles::copyDirNoList(local, root + staging);
    if (result) {
        OrvoDriveFiles::checkFolder(root + staging);
        result = OrvoDriveBinding::heldRoot(deviceService(), root) && writeUpdateOrder(root, staging, imageName);
    }
    // A firmware that did not arrive whole, or that no order names, has no business on the drive.
    if (!result)
        setErrorReason(QStringLiteral("The firmware could not be copied to the device whole."));
    if (made && !result)
        OrvoDriveFiles::removeDir(root + staging);
    OrvoDriveFiles::removeDir(local);
    setUpdatingFlag(false);
    return result;
}

QStringList OrvoKavel50::updateComponents()
{
    return {OrvoUpdateComponent::kTotal, OrvoUpdateComponent::kApplication, OrvoUpdateComponent::kLauncher,
            OrvoUpdateComponent::kMapEngine};
}

bool OrvoKavel50::updateLaunchsec(const QString &file)
{
    const OrvoDriveBinding bound(deviceService());
    QString root;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root))
        return false;
    // Unpacked on the computer first: an unpack straight onto the drive would go on into the
    // mount point, on the computer's disk, once the drive went.
    const StagingFolder local(OrvoEnv::instance()->tmpDir() + kLaunchSecFolder);
    if (!local.made() || !OrvoZipUtil().decompress(file, local.path())) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "LaunchSec package not unpacked:" << file;
        setErrorReason(notUnpackedReason(file));
        return false;
    }
    if (!setUpdatingFlag(true))
        return false;
    QStringList copied;
    const bool copiedAll = copyIntoRoot(local.path(), copied);
    if (copiedAll) {
        OrvoDriveFiles::checkFiles(copied);
    } else {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "LaunchSec files not all copied to" << root;
        setErrorReason(QStringLiteral("The launcher could not be copied to the device whole."));
    }
    const bool flagCleared = setUpdatingFlag(false);
    return copiedAll && flagCleared;
}

bool OrvoKavel50::_updateAP(const QString &file)
{
    const OrvoDriveBinding bound(deviceService());
    ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "_updateAP";
    QString root;
    QString appPath;
    if (!OrvoDriveBinding::heldRoot(deviceService(), root) || !getAppPath(appPath))
        return false;
    const QString local = OrvoEnv::instance()->tmpDir() + kApFolder;
    OrvoDriveFiles::removeDir(local);
    if (!QDir().mkpath(local))
        return false;
    if (!OrvoZipUtil().decompress(file, local)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "kavel50 unzip to pc local failed path=" << local;
        setErrorReason(notUnpackedReason(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The application tree is the package's "morvia" folder: without a file in it the update
    // would reset the training settings and install nothing.
    const QString source = local + QStringLiteral("/morvia");
    if (!holdsAnyFile(source)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package holds no application files:" << file;
        setErrorReason(QStringLiteral("The package %1 holds no application for this device.").arg(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The unpack takes seconds: the flag is written only on a drive that still holds the device.
    if (!setUpdatingFlag(true)) {
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    if (isApVersionOlderThan(kSettingsResetBefore)) {
        for (const QString &settings : kTrainingSettings)
            OrvoDriveFiles::removeFile(root + settings);
    }
    const bool made = makeFolderOnDrive(appPath);
    if (!made)
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "mkdir failed:" << appPath;
    QStringList copied;
    const bool copiedAll = made && OrvoDriveFiles::copyDir(source, appPath, &copied);
    if (copiedAll) {
        ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "update AP files=" << copied.size();
        OrvoDriveFiles::checkFiles(copied);
        QString model;
        if (QFileInfo::exists(local + kReleaseIni) && getName(model))
            OrvoEnv::instance()->saveMinOrvoVer(model, local + kReleaseIni);
    } else {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "copy files failed from " << source << " to " << appPath;
        setErrorReason(QStringLiteral("The application could not be copied to the device whole."));
    }
    OrvoDriveFiles::removeDir(local);
    const bool flagCleared = setUpdatingFlag(false);
    return copiedAll && flagCleared;
}

bool OrvoKavel50::isApVersionOlderThan(const QString &version)
{
    QString ap;
    getAP(ap);
    const QVector<int> device = versionParts(ap);
    const QVector<int> reference = versionParts(version);
    for (qsizetype i = 0; i < device.size() && i < reference.size(); ++i) {
        if (device[i] != reference[i])
            return device[i] < reference[i];
    }
    return false;
}

// The first pass asks the device to format itself; the second, once it came back formatted,
// reinstalls the firmware, the LaunchSec and the application packages from folder.
bool OrvoKavel50::_restoreFactory(const QString &folder)
{
    const OrvoDriveBinding bound(deviceService());
    QString appPath;
    if (!getAppPath(appPath)) {
        setError(true);
        return false;
    }
    if (!restorePhase()) {
        // Without the format request the device would never come back to finish the restore.
        if (!writeFormatFlag()) {
            setError(true);
            return false;
        }
        setRestorePhase(true);
        setStateWithMatch(getState(), kFormattingState);
        return true;
    }
    const bool reinstalled = _updateTotal(folder + kTotalPackage, QString()) &&
                             updateLaunchsec(folder + kLaunchSecPackage) && _updateAP(folder + kApPackage);
    setRestorePhase(false);
    OrvoEnv::instance()->setForceDeviceUpdate(false);
    setStateWithMatch(getState(), STATE_OUT_OF_SERVICE);
    if (!reinstalled) {
        withdrawUpdate();
        setError(true);
    }
    return reinstalled;
}

// A firmware staged by a restore that did not finish would be installed on its own at the next
// start: the staging folders and the order go, from the drive the restore staged them on.
void OrvoKavel50::withdrawUpdate()
{
    QString root;
    if (!OrvoDriveBinding::ownRoot(deviceService(), root))
        return;
    removeStagedPackages(root);
    OrvoDriveFiles::removeFile(root + kUpdateOrder);
}

// Written as plain "key=value" lines, the way OrvoDeviceIniFile reads the file back: a value
// that reader would read otherwise is refused rather than written.
bool OrvoKavel50::SetGPSENGINEVersion(const QString &key, const QString &value, const QString &folder)
{
    // The data folder is never made here: a missing one may be a drive that went.
    if (!QFileInfo(folder + QStringLiteral("/data")).isDir()) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "no data folder in" << folder;
        return false;
    }
    if (!readsBackAsWritten(value)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "a version that would not read back:" << value;
        return false;
    }
    const QString path = folder + QStringLiteral("/data/") + kVersionIni;
    QByteArray old;
    QFile existing(path);
    if (existing.exists()) {
        if (existing.size() > OrvoDeviceIniFile::kMaxFileSize || !existing.open(QIODevice::ReadOnly)) {
            ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "can not read" << path;
            return false;
        }
        old = existing.read(OrvoDeviceIniFile::kMaxFileSize);
    }
    const QByteArray text = versionFileText(old, key, value);
    // A file past the reader's bound would read back as no version at all.
    if (text.size() > OrvoDeviceIniFile::kMaxFileSize) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice)
            << "not written" << path << ": size" << text.size() << "above" << OrvoDeviceIniFile::kMaxFileSize;
        return false;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && commitSaveFile(file))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "not written" << path << file.errorString();
    return false;
}

QString OrvoKavel50::getVolumeLabel(const QString &drive)
{
    return OrvoPlatform().getVolumeLabel(drive).trimmed();
}

QString OrvoKavel50::makeGPSENGINETempFiles(const QString &package, const QStringList &excluded)
{
    const QString local = OrvoEnv::instance()->tmpDir() + kComponentFolder;
    OrvoDriveFiles::removeDir(local);
    QDir().mkpath(local);
    if (!OrvoZipUtil().decompress(package, local)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "kavel50 unzip to pc local failed path=" << local;
        return QString();
    }
    for (const QString &name : excluded)
        OrvoDriveFiles::removeFile(local + QLatin1Char('/') + name);
    // A package of nothing but the supplier's excluded files would install nothing and then be
    // recorded as the installed version.
    if (!holdsAnyFile(local)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package holds no component files:" << package;
        return QString();
    }
    return local;
}

bool OrvoKavel50::_updateComponent(const OrvoComponentRequest &request)
{
    const OrvoDriveBinding bound(deviceService());
    if (request.component == OrvoUpdateComponent::kMapEngine)
        return updateEngines(request);
    if (request.component == OrvoUpdateComponent::kMapData)
        return updateMapComponent(request);
    setErrorReason(QStringLiteral("This device takes no update of that kind; nothing was written."));
    return false;
}

QVector<OrvoKavel50::ComponentDrive> OrvoKavel50::componentDrives(const QString &model)
{
    QString root;
    getDrive(root);
    // The drives are listed as they are mounted; the own drive is reached through the action's
    // binding.
    const QString mountPath = OrvoActionDrive::mounted(root);
    const QStringList drives = OrvoDeviceVersionUtil::GetDriveDisks(model, mountPath);
    QVector<ComponentDrive> found;
    found.reserve(drives.size());
    for (const QString &drive : drives) {
        const bool own = !mountPath.isEmpty() && drive == mountPath;
        if (own && model != kKavel60)
            continue;
        const QString reached = OrvoActionDrive::reach(drive);
        found.append({own, reached, own ? reached + kOwnComponentFolder : reached});
    }
    return found;
}

// A drive whose data folder is missing (a card without the engine), or whose engine is newer
// or of another shape, is left alone and counts as done.
OrvoKavel50::EngineStep OrvoKavel50::updateEngine(const ComponentDrive &drive, const QString &version,
                                                  const QString &package, const QStringList &excluded, bool &result)
{
    const QString unplugged = unpluggedBefore(QStringLiteral("the map engine was copied to it"));
    QString root;
    if (drive.ownDrive && !OrvoDriveBinding::heldRoot(deviceService(), root)) {
        setErrorReason(unplugged);
        return EngineStep::Failed;
    }
    const QString installed = OrvoDeviceVersionUtil::GetGPSENGINEVersion(kEngineVersionKey, drive.folder);
    const QString data = drive.folder + QStringLiteral("/data");
    const bool forced = drive.ownDrive && !QFileInfo::exists(data + QLatin1Char('/') + kVersionIni);
    if (!forced) {
        if (!drive.ownDrive && !QFileInfo(data).isDir()) {
            result = true;
            return EngineStep::Skipped;
        }
        if (installed == version) {
            result = true;
            return EngineStep::Current;
        }
        if (OrvoDeviceVersionUtil::lowestVersion({installed, version}) != installed) {
            result = true;
            return EngineStep::Skipped;
        }
    }
    const QString local = makeGPSENGINETempFiles(package, excluded);
    if (local.isEmpty()) {
        setErrorReason(kMapsUnpacked.arg(package));
        return EngineStep::Failed;
    }
    // The own drive is asked again after the unpack; a card carries no identity to ask, and
    // takes the engine only into the data folder it has.
    if (drive.ownDrive && !OrvoDriveBinding::heldRoot(deviceService(), root)) {
        setErrorReason(unplugged);
        return EngineStep::Failed;
    }
    QStringList copied;
    if (!OrvoUtility::makeFolderBelow(drive.ownDrive ? drive.root : data, data) ||
        !OrvoDriveFiles::copyDir(local, data, &copied)) {
        setErrorReason(kMapsNotCopied);
        return EngineStep::Failed;
    }
    OrvoDriveFiles::checkFiles(copied);
    // An engine whose version is not written is not installed: the next drive must not hide it.
    if (!SetGPSENGINEVersion(kEngineVersionKey, version, drive.folder)) {
        setErrorReason(kMapVersionNotWritten);
        return EngineStep::Failed;
    }
    result = true;
    return EngineStep::Installed;
}

bool OrvoKavel50::updateEngines(const OrvoComponentRequest &request)
{
    if (!OrvoDeviceVersionUtil::isDriveModel(request.model)) {
        setErrorReason(QStringLiteral("This device takes no map engine; nothing was written."));
        return false;
    }
    // An engine of no known version would be compared as older than any installed one, and
    // so never written.
    const QVector<ComponentDrive> drives = componentDrives(request.model);
    const QString version =
        request.extra.isEmpty() ? packageVersions(request.file, {kEngineVersionKey}).constFirst() : request.extra;
    if (!drives.isEmpty() && version.isEmpty()) {
        setErrorReason(kNoEngineVersion.arg(request.file));
        return false;
    }
    bool result = false;
    for (const ComponentDrive &drive : drives) {
        if (updateEngine(drive, version, request.file, kEngineExcluded, result) == EngineStep::Failed)
            return false;
    }
    if (!result)
        setErrorReason(QStringLiteral("No drive of the device took the map engine: its map card is not plugged in; "
                                      "nothing was written."));
    return result;
}

// The request's version is the engine version and the map-data version joined by "^"; a request
// without one takes the package's own.
bool OrvoKavel50::updateMapComponent(const OrvoComponentRequest &request)
{
    if (request.model != kKavel60) {
        setErrorReason(QStringLiteral("Only a Kavel60 takes map data; nothing was written."));
        return false;
    }
    const QStringList versions = request.extra.isEmpty()
                                     ? packageVersions(request.file, {kEngineVersionKey, kMapVersionKey})
                                     : request.extra.split(QLatin1Char('^'));
    if (versions.size() < 2 || versions.at(0).isEmpty() || versions.at(1).isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "no map-data version in" << request.extra;
        setErrorReason(QStringLiteral("The package's map data gives no version; nothing was written."));
        return false;
    }
    const QString &mapVersion = versions.at(1);
    bool result = false;
    for (const ComponentDrive &drive : componentDrives(request.model)) {
        const EngineStep step = updateEngine(drive, versions.at(0), request.file, kMapEngineExcluded, result);
        if (step == EngineStep::Failed)
            return false;
        if (step == EngineStep::Skipped)
            continue;
        if (drive.ownDrive) {
            result = true;
            continue;
        }
        const QString installed = OrvoDeviceVersionUtil::GetGPSENGINEVersion(kMapVersionKey, drive.folder);
        if (installed == mapVersion) {
            result = true;
            continue;
        }
        if (OrvoDeviceVersionUtil::lowestVersion({installed, mapVersion}) != installed)
            continue;
        const QString local = makeGPSENGINETempFiles(request.file, kMapDataExcluded);
        if (local.isEmpty()) {
            setErrorReason(kMapsUnpacked.arg(request.file));
            return false;
        }
        const QString data = drive.folder + QStringLiteral("/data");
        const QString target = data + QStringLiteral("/mapengine");
        QStringList copied;
        if (!OrvoUtility::makeFolderBelow(data, target) || !OrvoDriveFiles::copyDir(local, target, &copied)) {
            setErrorReason(kMapsNotCopied);
            return false;
        }
        OrvoDriveFiles::checkFiles(copied);
        if (!SetGPSENGINEVersion(kMapVersionKey, mapVersion, drive.folder)) {
            setErrorReason(kMapVersionNotWritten);
            return false;
        }
        result = true;
    }
    if (!result)
        setErrorReason(QStringLiteral("No map card took the map data: none is plugged in, or each holds newer maps; "
                                      "nothing was written."));
    return result;
}

// The new files arrive beside the installed ones, and the other versions go only once all of
// them arrived unchanged: a copy cut short (a full card, a card pulled) leaves the installed
// version whole and takes back what it brought.
bool OrvoKavel50::installCountry(const QString &source, const QString &card)
{
    const QString countries = card + kCountriesFolder;
    const QStringList files = QDir(source).entryList(QDir::Files, QDir::Name);
    QStringList present;
    for (const QString &name : files) {
        if (QFileInfo::exists(countries + QLatin1Char('/') + name))
            present.append(name);
    }
    // The card carries no identity to ask: the folders are made only below the data folder it
    // has, which a mount point it left as an empty folder lacks.
    bool unchanged = OrvoUtility::makeFolderBelow(card + QStringLiteral("/data"), countries) &&
                     OrvoDriveFiles::copyDirNoList(source, countries);
    for (const QString &name : files) {
        const QByteArray copied = md5Of(countries + QLatin1Char('/') + name);
        unchanged = unchanged && !copied.isEmpty() && copied == md5Of(source + QLatin1Char('/') + name);
    }
    if (!unchanged) {
        for (const QString &name : files) {
            if (!present.contains(name))
                OrvoDriveFiles::removeFile(countries + QLatin1Char('/') + name);
        }
        return false;
    }
    bool replaced = true;
    for (const QString &name : files)
        replaced = removeOtherVersions(countries, name, files) && replaced;
    return replaced;
}

// request: the folder of the map packages, "^", the model. Every country must arrive unchanged
// before the new map description replaces the installed one.
bool OrvoKavel50::_updateMapData(const QString &request)
{
    const OrvoDriveBinding bound(deviceService());
    const qsizetype split = request.lastIndexOf(QLatin1Char('^'));
    if (split < 0)
        return false;
    const QString source = request.left(split);
    const QString model = request.mid(split + 1);
    QString root;
    getDrive(root);
    QString mapDisk;
    for (const QString &drive : OrvoDeviceVersionUtil::GetDriveDisks(model, root)) {
        if (getVolumeLabel(drive).toLower() == kMapCardLabel)
            mapDisk = drive;
    }
    const QFileInfoList items =
        QDir(source).entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot, QDir::Name);
    QStringList names;
    names.reserve(items.size());
    for (const QFileInfo &item : items)
        names.append(item.fileName());
    ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "Map resources are:" << names;
    if (mapDisk.isEmpty() || !QFileInfo(mapDisk + QStringLiteral("/data")).isDir()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "no map card";
        return false;
    }
    bool result = false;
    bool allInstalled = true;
    for (const QFileInfo &item : items) {
        if (!item.isDir())
            continue;
        allInstalled = installCountry(item.filePath(), mapDisk) && allInstalled;
        result = allInstalled;
    }
    if (!result)
        return false;
    const QString mapsInfo = mapDisk + kMapsInfoFolder;
    const QString fresh = mapsInfo + QStringLiteral("/temp.xml");
    const QString current = mapsInfo + QStringLiteral("/currentMap.xml");
    if (!QFileInfo::exists(fresh))
        return true;
    OrvoDriveFiles::removeFile(current);
    return QFile::rename(fresh, current);
}
