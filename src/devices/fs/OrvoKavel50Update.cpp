#include "devices/fs/OrvoKavel50Update.h"

#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDeviceVersionUtil.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDrive.h"
#include "device/OrvoDriveFiles.h"
#include "device/OrvoPlatform.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "devices/fs/OrvoKavel50.h"
#include "devices/fs/OrvoStagingFolder.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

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

OrvoKavel50Update::OrvoKavel50Update(OrvoKavel50 &device)
    : m_device(device)
{}

void OrvoKavel50Update::removeUpdatePackage(const OrvoDrive &actionDrive)
{
    QString root;
    if (actionDrive.heldRoot(root))
        removeStagedPackages(root);
}

void OrvoKavel50Update::removeStagedPackages(const QString &root)
{
    const QFileInfoList staged =
        QDir(root + QLatin1Char('/'))
            .entryInfoList({kStagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : staged)
        OrvoDriveFiles::removeDir(folder.filePath());
}

QString OrvoKavel50Update::firmwareImageName(const QString &packageFolder)
{
    const QString release = packageFolder + kReleaseIni;
    if (!QFileInfo::exists(release))
        return kDefaultImage;
    const QString name = m_device.getImageMetaInfo(release).imageName;
    return name.isEmpty() ? kDefaultImage : name + QStringLiteral(".bin");
}

bool OrvoKavel50Update::writeUpdateOrder(const QString &root, const QString &staging, const QString &imageName)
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

bool OrvoKavel50Update::listsFirmware(const QString &package, const QString &local, QString &imageName)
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

bool OrvoKavel50Update::holdsFirmware(const QString &packageFolder, QString &imageName)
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

bool OrvoKavel50Update::_updateTotal(const OrvoDrive &actionDrive, const QString &file)
{
    QString root;
    if (!actionDrive.heldRoot(root))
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
        m_device.setErrorReason(QStringLiteral("The package %1 holds no firmware this device takes, or it is damaged; "
                                               "nothing was written.")
                                    .arg(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The unpack takes seconds: the drive may have been pulled or replaced meanwhile.
    if (!actionDrive.heldRoot(root)) {
        m_device.setErrorReason(m_device.unpluggedBefore(QStringLiteral("the firmware was copied to it")));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // An update still pending goes whole, its order and its folder, before this one is staged.
    if (!withdrawUpdate(actionDrive)) {
        m_device.setErrorReason(QStringLiteral("The update already waiting on the device could not be taken off it; "
                                               "nothing was written."));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    m_device.setUpdatingFlag(true);
    const qint64 seconds = OrvoDeviceWaits::current().currentUtc().toSecsSinceEpoch();
    const QString staging = QLatin1Char('/') + kStagingPrefix + QString::number(seconds);
    const bool made = m_device.makeFolderOnDrive(actionDrive, root + staging);
    bool result = made && OrvoDriveFiles::copyDirNoList(local, root + staging);
    if (result) {
        OrvoDriveFiles::checkFolder(root + staging);
        result = actionDrive.heldRoot(root) && writeUpdateOrder(root, staging, imageName);
    }
    // A firmware that did not arrive whole, or that no order names, has no business on the drive:
    // what arrived of it is counted, then taken back from the drive it went to.
    if (!result) {
        QStringList parts;
        OrvoUtility::listFilesRecursive(local, parts);
        QStringList copied;
        if (made)
            OrvoUtility::listFilesRecursive(root + staging, copied);
        const bool left = made && !OrvoDriveFiles::removeDir(root + staging);
        m_device.noteUpdateNotStarted(actionDrive, copied.size(), parts.size(), left);
    }
    OrvoDriveFiles::removeDir(local);
    m_device.setUpdatingFlag(false);
    return result;
}

bool OrvoKavel50Update::updateLaunchsec(const OrvoDrive &actionDrive, const QString &file)
{
    QString root;
    if (!actionDrive.heldRoot(root))
        return false;
    // Unpacked on the computer first: an unpack straight onto the drive would go on into the
    // mount point, on the computer's disk, once the drive went.
    const OrvoStagingFolder local(OrvoEnv::instance()->tmpDir() + kLaunchSecFolder);
    if (!local.made() || !OrvoZipUtil().decompress(file, local.path())) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "LaunchSec package not unpacked:" << file;
        m_device.setErrorReason(m_device.notUnpackedReason(file));
        return false;
    }
    if (!m_device.setUpdatingFlag(true))
        return false;
    QStringList copied;
    const bool copiedAll = m_device.copyIntoRoot(actionDrive, local.path(), copied);
    if (copiedAll) {
        OrvoDriveFiles::checkFiles(copied);
    } else {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "LaunchSec files not all copied to" << root;
        m_device.setErrorReason(QStringLiteral("The launcher could not be copied to the device whole."));
    }
    const bool flagCleared = m_device.setUpdatingFlag(false);
    return copiedAll && flagCleared;
}

bool OrvoKavel50Update::_updateAP(const OrvoDrive &actionDrive, const QString &file)
{
    ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "_updateAP";
    QString root;
    QString appPath;
    if (!actionDrive.heldRoot(root) || !m_device.getAppPath(appPath))
        return false;
    const QString local = OrvoEnv::instance()->tmpDir() + kApFolder;
    OrvoDriveFiles::removeDir(local);
    if (!QDir().mkpath(local))
        return false;
    if (!OrvoZipUtil().decompress(file, local)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "kavel50 unzip to pc local failed path=" << local;
        m_device.setErrorReason(m_device.notUnpackedReason(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The application tree is the package's "morvia" folder: without a file in it the update
    // would reset the training settings and install nothing.
    const QString source = local + QStringLiteral("/morvia");
    if (!holdsAnyFile(source)) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "the package holds no application files:" << file;
        m_device.setErrorReason(QStringLiteral("The package %1 holds no application for this device.").arg(file));
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    // The unpack takes seconds: the flag is written only on a drive that still holds the device.
    if (!m_device.setUpdatingFlag(true)) {
        OrvoDriveFiles::removeDir(local);
        return false;
    }
    if (m_device.isApVersionOlderThan(kSettingsResetBefore)) {
        for (const QString &settings : kTrainingSettings)
            OrvoDriveFiles::removeFile(root + settings);
    }
    const bool made = m_device.makeFolderOnDrive(actionDrive, appPath);
    if (!made)
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "mkdir failed:" << appPath;
    QStringList copied;
    const bool copiedAll = made && OrvoDriveFiles::copyDir(source, appPath, &copied);
    if (copiedAll) {
        ORVO_TRACE_DEBUG(lcOrvoFsDevice) << "update AP files=" << copied.size();
        OrvoDriveFiles::checkFiles(copied);
        QString model;
        if (QFileInfo::exists(local + kReleaseIni) && m_device.getName(model))
            OrvoEnv::instance()->saveMinOrvoVer(model, local + kReleaseIni);
    } else {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "copy files failed from " << source << " to " << appPath;
        m_device.setErrorReason(QStringLiteral("The application could not be copied to the device whole."));
    }
    OrvoDriveFiles::removeDir(local);
    const bool flagCleared = m_device.setUpdatingFlag(false);
    return copiedAll && flagCleared;
}

// The first pass asks the device to format itself; the second, once it came back formatted,
// reinstalls the firmware, the LaunchSec and the application packages from folder.
bool OrvoKavel50Update::_restoreFactory(const OrvoDrive &actionDrive, const QString &folder)
{
    QString appPath;
    if (!m_device.getAppPath(appPath)) {
        m_device.setError(true);
        return false;
    }
    if (!OrvoKavel50::restorePhase()) {
        // Without the format request the device would never come back to finish the restore.
        if (!m_device.writeFormatFlag(actionDrive)) {
            m_device.setError(true);
            return false;
        }
        OrvoKavel50::setRestorePhase(true);
        m_device.setStateWithMatch(m_device.getState(), OrvoKavel50::kFormattingState);
        return true;
    }
    const bool reinstalled = _updateTotal(actionDrive, folder + kTotalPackage) &&
                             updateLaunchsec(actionDrive, folder + kLaunchSecPackage) &&
                             _updateAP(actionDrive, folder + kApPackage);
    OrvoKavel50::setRestorePhase(false);
    OrvoEnv::instance()->setForceDeviceUpdate(false);
    m_device.setStateWithMatch(m_device.getState(), OrvoClient::STATE_OUT_OF_SERVICE);
    if (!reinstalled) {
        withdrawUpdate(actionDrive);
        m_device.setError(true);
    }
    return reinstalled;
}

// The order goes first, and the staging folders only once it is gone: a folder that no order
// names is never installed, while an order left without its folder names nothing.
bool OrvoKavel50Update::withdrawUpdate(const OrvoDrive &actionDrive)
{
    QString root;
    if (!actionDrive.ownRoot(root) || !OrvoDriveFiles::removeFile(root + kUpdateOrder))
        return false;
    removeStagedPackages(root);
    return true;
}

// Written as plain "key=value" lines, the way OrvoDeviceIniFile reads the file back: a value
// that reader would read otherwise is refused rather than written.
bool OrvoKavel50Update::SetGPSENGINEVersion(const QString &key, const QString &value, const QString &folder)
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

QString OrvoKavel50Update::getVolumeLabel(const QString &drive)
{
    return OrvoPlatform().getVolumeLabel(drive).trimmed();
}

QString OrvoKavel50Update::makeGPSENGINETempFiles(const QString &package, const QStringList &excluded)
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

bool OrvoKavel50Update::_updateComponent(const OrvoDrive &actionDrive, const OrvoComponentRequest &request)
{
    if (request.component == OrvoUpdateComponent::kMapEngine)
        return updateEngines(actionDrive, request);
    if (request.component == OrvoUpdateComponent::kMapData)
        return updateMapComponent(actionDrive, request);
    m_device.setErrorReason(QStringLiteral("This device takes no update of that kind; nothing was written."));
    return false;
}

QVector<OrvoKavel50Update::ComponentDrive> OrvoKavel50Update::componentDrives(const QString &model)
{
    QString root;
    m_device.getDrive(root);
    // The drives are listed as they are mounted; the own drive is reached through the drive the
    // action holds.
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
OrvoKavel50Update::EngineStep OrvoKavel50Update::updateEngine(const OrvoDrive &actionDrive, const ComponentDrive &drive,
                                                              const QString &version, const QString &package,
                                                              const QStringList &excluded, bool &result)
{
    const QString unplugged = m_device.unpluggedBefore(QStringLiteral("the map engine was copied to it"));
    QString root;
    if (drive.ownDrive && !actionDrive.heldRoot(root)) {
        m_device.setErrorReason(unplugged);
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
        m_device.setErrorReason(kMapsUnpacked.arg(package));
        return EngineStep::Failed;
    }
    // The own drive is asked again after the unpack; a card carries no identity to ask, and
    // takes the engine only into the data folder it has.
    if (drive.ownDrive && !actionDrive.heldRoot(root)) {
        m_device.setErrorReason(unplugged);
        return EngineStep::Failed;
    }
    QStringList copied;
    if (!OrvoUtility::makeFolderBelow(drive.ownDrive ? drive.root : data, data) ||
        !OrvoDriveFiles::copyDir(local, data, &copied)) {
        m_device.setErrorReason(kMapsNotCopied);
        return EngineStep::Failed;
    }
    OrvoDriveFiles::checkFiles(copied);
    // An engine whose version is not written is not installed: the next drive must not hide it.
    if (!SetGPSENGINEVersion(kEngineVersionKey, version, drive.folder)) {
        m_device.setErrorReason(kMapVersionNotWritten);
        return EngineStep::Failed;
    }
    result = true;
    return EngineStep::Installed;
}

bool OrvoKavel50Update::updateEngines(const OrvoDrive &actionDrive, const OrvoComponentRequest &request)
{
    if (!OrvoDeviceVersionUtil::isDriveModel(request.model)) {
        m_device.setErrorReason(QStringLiteral("This device takes no map engine; nothing was written."));
        return false;
    }
    // An engine of no known version would be compared as older than any installed one, and
    // so never written.
    const QVector<ComponentDrive> drives = componentDrives(request.model);
    const QString version =
        request.extra.isEmpty() ? packageVersions(request.file, {kEngineVersionKey}).constFirst() : request.extra;
    if (!drives.isEmpty() && version.isEmpty()) {
        m_device.setErrorReason(kNoEngineVersion.arg(request.file));
        return false;
    }
    bool result = false;
    for (const ComponentDrive &drive : drives) {
        if (updateEngine(actionDrive, drive, version, request.file, kEngineExcluded, result) == EngineStep::Failed)
            return false;
    }
    if (!result)
        m_device.setErrorReason(
            QStringLiteral("No drive of the device took the map engine: its map card is not plugged in; "
                           "nothing was written."));
    return result;
}

// The request's version is the engine version and the map-data version joined by "^"; a request
// without one takes the package's own.
bool OrvoKavel50Update::updateMapComponent(const OrvoDrive &actionDrive, const OrvoComponentRequest &request)
{
    if (request.model != kKavel60) {
        m_device.setErrorReason(QStringLiteral("Only a Kavel60 takes map data; nothing was written."));
        return false;
    }
    const QStringList versions = request.extra.isEmpty()
                                     ? packageVersions(request.file, {kEngineVersionKey, kMapVersionKey})
                                     : request.extra.split(QLatin1Char('^'));
    if (versions.size() < 2 || versions.at(0).isEmpty() || versions.at(1).isEmpty()) {
        ORVO_TRACE_WARNING(lcOrvoFsDevice) << "no map-data version in" << request.extra;
        m_device.setErrorReason(QStringLiteral("The package's map data gives no version; nothing was written."));
        return false;
    }
    const QString &mapVersion = versions.at(1);
    bool result = false;
    for (const ComponentDrive &drive : componentDrives(request.model)) {
        const EngineStep step =
            updateEngine(actionDrive, drive, versions.at(0), request.file, kMapEngineExcluded, result);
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
            m_device.setErrorReason(kMapsUnpacked.arg(request.file));
            return false;
        }
        const QString data = drive.folder + QStringLiteral("/data");
        const QString target = data + QStringLiteral("/mapengine");
        QStringList copied;
        if (!OrvoUtility::makeFolderBelow(data, target) || !OrvoDriveFiles::copyDir(local, target, &copied)) {
            m_device.setErrorReason(kMapsNotCopied);
            return false;
        }
        OrvoDriveFiles::checkFiles(copied);
        if (!SetGPSENGINEVersion(kMapVersionKey, mapVersion, drive.folder)) {
            m_device.setErrorReason(kMapVersionNotWritten);
            return false;
        }
        result = true;
    }
    if (!result)
        m_device.setErrorReason(
            QStringLiteral("No map card took the map data: none is plugged in, or each holds newer maps; "
                           "nothing was written."));
    return result;
}

// The new files arrive beside the installed ones, and the other versions go only once all of
// them arrived unchanged: a copy cut short (a full card, a card pulled) leaves the installed
// version whole and takes back what it brought.
bool OrvoKavel50Update::installCountry(const QString &source, const QString &card)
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
// before the new map description replaces the installed one. The map card is a drive of its own;
// the device's drive, from which the card is found, is only held.
bool OrvoKavel50Update::_updateMapData(const OrvoDrive &, const QString &request)
{
    const qsizetype split = request.lastIndexOf(QLatin1Char('^'));
    if (split < 0)
        return false;
    const QString source = request.left(split);
    const QString model = request.mid(split + 1);
    QString root;
    m_device.getDrive(root);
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
