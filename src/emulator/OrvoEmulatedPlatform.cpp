/*
 * Implements OrvoPlatformInterface over lists of drives and flash devices guarded by m_mutex. Plug
 * and unplug calls change the lists under the lock and emit DeviceChange after releasing it, and
 * the detector from createDeviceDetector reads those signals through OrvoEmulatedEventSource. Disk
 * space and the environment go to the Linux implementations. Ejecting a drive also hands it to the
 * owned OrvoEmulatedIapReturn, which may bring it back later.
 */
#include "emulator/OrvoEmulatedPlatform.h"

#include "device/OrvoDeviceEvent.h"
#include "device/OrvoDeviceEventDetector.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoLinuxPlatform.h"
#include "device/OrvoLinuxSCSIService.h"
#include "emulator/OrvoEmulatedEventSource.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedIapReturn.h"
#include "emulator/OrvoEmulatedScsiHandle.h"
#include "emulator/OrvoEmulatorLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoLinuxEnv.h"

#include <QDir>
#include <QMutexLocker>

#include <algorithm>

namespace {

quint32 code(OrvoDeviceEvent event)
{
    return static_cast<quint32>(event);
}

} // namespace

OrvoEmulatedPlatform::OrvoEmulatedPlatform(QObject *parent)
    : QObject(parent)
    , m_iapReturn(std::make_unique<OrvoEmulatedIapReturn>(*this))
{}

// Presence listeners capture this, and the shared devices may outlive the platform, so they are
// cleared here.
OrvoEmulatedPlatform::~OrvoEmulatedPlatform()
{
    for (const auto &device : m_devices)
        device->setPresenceListener(nullptr);
}

void OrvoEmulatedPlatform::plugDrive(const QString &folder, const QString &vendorText, const QString &label)
{
    {
        QMutexLocker lock(&m_mutex);
        // Stored cleaned, so a later lookup of "/x/stick/" finds "/x/stick". The same folder
        // plugged twice is listed twice.
        m_drives.append(Drive{QDir::cleanPath(folder), vendorText, label});
    }
    // Emitted after the lock is released, so slots can call the getters without deadlock.
    emit DeviceChange(code(OrvoDeviceEvent::Arrival));
}

bool OrvoEmulatedPlatform::unplugDrive(const QString &folder)
{
    {
        QMutexLocker lock(&m_mutex);
        // Removes only the first matching entry.
        const auto drive = findDrive(folder);
        if (drive == m_drives.end())
            return false;
        m_drives.erase(drive);
    }
    emit DeviceChange(code(OrvoDeviceEvent::RemoveComplete));
    return true;
}

void OrvoEmulatedPlatform::plugScsiDevice(const std::shared_ptr<OrvoEmulatedFlashDevice> &device)
{
    {
        QMutexLocker lock(&m_mutex);
        m_devices.append(device);
    }
    // From now on, each change in the device's presence is reported as NodesChanged.
    device->setPresenceListener([this] { emit DeviceChange(code(OrvoDeviceEvent::NodesChanged)); });
    emit DeviceChange(code(OrvoDeviceEvent::NodesChanged));
}

bool OrvoEmulatedPlatform::unplugScsiDevice(const std::shared_ptr<OrvoEmulatedFlashDevice> &device)
{
    {
        QMutexLocker lock(&m_mutex);
        // Compares shared_ptr identity. A device that is not plugged returns false and is not
        // unplugged.
        if (!m_devices.removeOne(device))
            return false;
    }
    // Cleared before unplug, so the device cannot reach this platform through the listener while
    // it leaves.
    device->setPresenceListener(nullptr);
    device->unplug();
    emit DeviceChange(code(OrvoDeviceEvent::NodesChanged));
    return true;
}

bool OrvoEmulatedPlatform::getDiskSpace(const QString &path, quint64 &totalBytes, quint64 &freeBytes)
{
    // Uses a temporary Linux platform for each call.
    return OrvoLinuxPlatform().getDiskSpace(path, totalBytes, freeBytes);
}

std::unique_ptr<OrvoEnvInterface> OrvoEmulatedPlatform::createEnv()
{
    return std::make_unique<OrvoLinuxEnv>();
}

// The file-system type is ignored.
QStringList OrvoEmulatedPlatform::getRemovableDrives(const QString &)
{
    QMutexLocker lock(&m_mutex);
    QStringList drives;
    for (const Drive &drive : std::as_const(m_drives)) {
        drives.append(drive.folder);
        ORVO_TRACE_DEBUG(lcOrvoEmulator) << "find removable drive  " << drive.folder;
    }
    return drives;
}

QString OrvoEmulatedPlatform::getDriveVendorName(const QString &drive)
{
    QMutexLocker lock(&m_mutex);
    const auto found = findDrive(drive);
    return found == m_drives.end() ? QString() : found->vendorText;
}

QString OrvoEmulatedPlatform::getVolumeLabel(const QString &drive)
{
    QMutexLocker lock(&m_mutex);
    const auto found = findDrive(drive);
    return found == m_drives.end() ? QString() : found->label;
}

bool OrvoEmulatedPlatform::ejectDevice(const QString &drive)
{
    // Vendor and label are read before unplugDrive, because they leave with the entry. The IAP
    // handling runs only when the drive was plugged.
    const QString vendorText = getDriveVendorName(drive);
    const QString label = getVolumeLabel(drive);
    if (unplugDrive(drive)) {
        m_iapReturn->driveEjected(drive, vendorText, label);
        return true;
    }
    ORVO_TRACE_CRITICAL(lcOrvoEmulator) << "open handle for ejection failed: drive=" << drive;
    return false;
}

OrvoEmulatedIapReturn &OrvoEmulatedPlatform::iapReturn()
{
    return *m_iapReturn;
}

OrvoPlatformInterface::DeviceServices OrvoEmulatedPlatform::findSCSIDevices(const QVector<OrvoDeviceInfo> &types)
{
    QVector<std::shared_ptr<OrvoEmulatedFlashDevice>> devices;
    {
        QMutexLocker lock(&m_mutex);
        // Copied under the lock so probing runs unlocked. The loop stops at the first device that
        // probes, so at most one service is returned.
        devices = m_devices;
    }
    DeviceServices services;
    for (const auto &device : std::as_const(devices)) {
        ORVO_TRACE_DEBUG(lcOrvoEmulator) << "find SCSI interface: " << device->targetName();
        if (auto service = OrvoLinuxSCSIService::probe(OrvoEmulatedScsiHandle::open(device), types)) {
            services.push_back(std::move(service));
            break;
        }
    }
    return services;
}

std::unique_ptr<OrvoDeviceDetector> OrvoEmulatedPlatform::createDeviceDetector(OrvoDeviceDetectorHost &host,
                                                                               const OrvoDeviceClock::Tick &tick)
{
    // Emulated devices come and go on the clock of the installed waits, so the debounce reads it
    // too: a swap that lets virtual time pass is no bounce.
    OrvoDeviceClock::Tick ticks =
        tick ? tick : [] { return quint32(OrvoDeviceWaits::current().currentUtc().toMSecsSinceEpoch()); };
    return std::make_unique<OrvoDeviceEventDetector>(host, std::make_unique<OrvoEmulatedEventSource>(this),
                                                     std::move(ticks));
}

// The caller must hold m_mutex. The returned iterator points into m_drives.
QVector<OrvoEmulatedPlatform::Drive>::iterator OrvoEmulatedPlatform::findDrive(const QString &folder)
{
    const QString wanted = QDir::cleanPath(folder);
    return std::find_if(m_drives.begin(), m_drives.end(), [&](const Drive &d) { return d.folder == wanted; });
}
