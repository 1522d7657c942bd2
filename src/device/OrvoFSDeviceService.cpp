/*
 * Serves a device through its mounted drive. The constructor stores the mount path as the base
 * service's first text, and reads the device file's id, without writing to the file, as the id it
 * serves. readDeviceId() and confirmDevice() both fill that id under m_idMutex while it is empty.
 * From then on, confirmDevice() refuses any other id, and drivePath() gives the mount path as the
 * calling thread's action reaches it.
 */
#include "device/OrvoFSDeviceService.h"

#include "device/OrvoDeviceIniFile.h"
#include "device/OrvoDeviceLogging.h"
#include "env/OrvoActionDrive.h"
#include "env/OrvoFunctionTrace.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

// The id and the marker both live in this group, named like the id key.
const QString kIdGroup = QStringLiteral("UUID");
const QString kIdKey = QStringLiteral("UUID");
// Tells the device's firmware that this program has seen the device.
const QString kMarkerKey = QStringLiteral("ORVO");
const QString kMarkerValue = QStringLiteral("1");

} // namespace

OrvoFSDeviceService::OrvoFSDeviceService(const QString &drivePath, const OrvoDeviceInfo &info,
                                         const QString &deviceFilePath)
    : m_info(info)
    , m_deviceFilePath(deviceFilePath)
    // The device served is the one the drive holds as it arrives: another device mounted in its
    // place before the first action is not taken for it.
    , m_knownId(deviceFilePath.isEmpty() ? QString() : idInDeviceFile(deviceFilePath))
{
    setFirstText(drivePath);
}

bool OrvoFSDeviceService::readDeviceIdFromFile(const QString &deviceFilePath, QString &id)
{
    OrvoDeviceIniFile file(deviceFilePath);
    if (!file.load()) {
        id.clear();
        return false;
    }
    // The marker goes in before the id is read, so a file that names no id still gets it.
    file.addMissingKey(kIdGroup, kMarkerKey, kMarkerValue);
    id = file.value(kIdGroup, kIdKey);
    return !id.isEmpty();
}

bool OrvoFSDeviceService::readDeviceId(QString &id)
{
    if (m_deviceFilePath.isEmpty())
        return false;
    if (!readDeviceIdFromFile(m_deviceFilePath, id))
        return false;
    const QMutexLocker lock(&m_idMutex);
    // Only the first non-empty id is kept; a later one read here leaves it unchanged, and only
    // confirmDevice() compares against it.
    if (m_knownId.isEmpty())
        m_knownId = id;
    return true;
}

QString OrvoFSDeviceService::idInDeviceFile(const QString &path)
{
    OrvoDeviceIniFile file(path);
    // A missing file gives an empty id without being loaded.
    if (!QFileInfo::exists(path) || !file.load())
        return QString();
    return file.value(kIdGroup, kIdKey);
}

QString OrvoFSDeviceService::deviceFilePath() const
{
    return m_deviceFilePath;
}

bool OrvoFSDeviceService::confirmDevice(const QString &id, std::source_location caller)
{
    // An empty id is never confirmed, even while no id is known.
    if (id.isEmpty()) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "no device file with an id at" << m_deviceFilePath;
        return false;
    }
    const QMutexLocker lock(&m_idMutex);
    // Example: a service made with no id in its file confirms "A" and keeps it; a later "B" is
    // refused.
    if (m_knownId.isEmpty())
        m_knownId = id;
    if (id == m_knownId)
        return true;
    ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "the drive holds the device" << id << "instead of" << m_knownId;
    return false;
}

OrvoDeviceInfo *OrvoFSDeviceService::deviceInfo()
{
    return &m_info;
}

int OrvoFSDeviceService::serviceType() const
{
    return FileSystemService;
}

QString OrvoFSDeviceService::drivePath() const
{
    return OrvoActionDrive::reach(mountPath());
}

QString OrvoFSDeviceService::mountPath() const
{
    return firstText();
}

QString OrvoFSDeviceService::secondDrive() const
{
    return secondText();
}

void OrvoFSDeviceService::setSecondDrive(const QString &drive)
{
    setSecondText(drive);
}
