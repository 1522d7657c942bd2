/*
 * Emulates a drive that, ejected with an update request on it, comes back as an updater flash
 * device and, once that device receives a notice, returns as the original drive. driveEjected
 * records an Updater in stage Restarting. finishRestarts, run on the platform's thread after
 * m_restartMs through scheduleRestart, plugs each Restarting updater and moves it to Updating. A
 * notice on an Updating device moves it to Notified, and the next finishRestarts unplugs it,
 * deletes the trigger file and plugs the drive again. m_updaters is shared between the client's
 * worker and the platform's thread, so each access takes m_mutex, and platform calls are made with
 * it released.
 */
#include "emulator/OrvoEmulatedIapReturn.h"

#include "device/OrvoDeviceIniFile.h"
#include "emulator/OrvoEmulatedFlashDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"
#include "emulator/OrvoEmulatorLogging.h"
#include "env/OrvoFunctionTrace.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

namespace {

// The drive counts as asking for an update only while this file exists and device.ini sets
// UpdateMethod to kUpdateOnDevice.
const QString kTrigger = QStringLiteral("update.ini");
const QString kDeviceIni = QStringLiteral("device.ini");
constexpr int kUpdateOnDevice = 2;
constexpr int kSectorSize = 512;
// The INQUIRY vendor-data field holds at most this many characters.
constexpr qsizetype kMaxMatchLength = 60;

} // namespace

OrvoEmulatedIapReturn::OrvoEmulatedIapReturn(OrvoEmulatedPlatform &platform)
    : m_platform(platform)
{}

// Each notice listener captures this; clearing them keeps devices the platform still holds from
// calling into a destroyed object.
OrvoEmulatedIapReturn::~OrvoEmulatedIapReturn()
{
    QMutexLocker lock(&m_mutex);
    for (const Updater &updater : std::as_const(m_updaters))
        updater.device->setNoticeListener(nullptr);
}

// Returns false and registers nothing when the trigger is missing, device.ini does not load, the
// update method differs, or the identifiers are unusable.
bool OrvoEmulatedIapReturn::driveEjected(const QString &folder, const QString &vendorText, const QString &label)
{
    const QDir drive(folder);
    if (!drive.exists(kTrigger))
        return false;
    OrvoDeviceIniFile ini(drive.filePath(kDeviceIni));
    if (!ini.load() || ini.value(QStringLiteral("IMG"), QStringLiteral("UpdateMethod")).toInt() != kUpdateOnDevice)
        return false;
    const QString uuid = ini.value(QStringLiteral("UUID"), QStringLiteral("UUID"));
    // [IAP] NAME is preferred, with [MODEL] Model as the fallback.
    QString match = ini.value(QStringLiteral("IAP"), QStringLiteral("NAME"));
    if (match.isEmpty())
        match = ini.value(QStringLiteral("MODEL"), QStringLiteral("Model"));
    // The UUID becomes the device id and must have exactly kDeviceIdLength characters. The name
    // becomes the INQUIRY vendor data, hence 1 to 60 characters.
    if (uuid.size() != kDeviceIdLength || match.isEmpty() || match.size() > kMaxMatchLength) {
        ORVO_TRACE_WARNING(lcOrvoEmulator)
            << "no updater for" << folder << ": UUID" << uuid << "or name" << match << "unusable";
        return false;
    }
    auto device = makeUpdater(match, uuid);
    // The listener captures a raw pointer, so the device holds no shared_ptr to itself.
    const OrvoEmulatedFlashDevice *raw = device.get();
    device->setNoticeListener([this, raw] { noticed(raw); });
    int delay = -1;
    {
        QMutexLocker lock(&m_mutex);
        // The cleaned path lets updaterOf match a folder given with or without a trailing slash.
        m_updaters.append(Updater{device, QDir::cleanPath(folder), vendorText, label, Stage::Restarting});
        delay = m_restartMs;
    }
    ORVO_TRACE_DEBUG(lcOrvoEmulator) << folder << "restarts as" << match;
    scheduleRestart(delay);
    return true;
}

// Builds a fixed layout: external flash that is erased before writing, internal flash that is not,
// and areas for device id, block erase, writes to each flash, and notice.
std::shared_ptr<OrvoEmulatedFlashDevice> OrvoEmulatedIapReturn::makeUpdater(const QString &matchString,
                                                                            const QString &uuid)
{
    auto device = std::make_shared<OrvoEmulatedFlashDevice>(
        OrvoEmulatedIdentity{"TARVEX", "IAP", QByteArray(), QByteArray(), matchString.toLatin1(), uuid.toLatin1()});
    device->addMemory(kExternalFlash, kExternalFlashSize, true);
    device->addMemory(kInternalFlash, kInternalFlashSize, false);
    using Access = OrvoEmulatedArea::Access;
    device->addArea({kDeviceIdArea, Access::DeviceId, QString(), 4 * kSectorSize, 0});
    device->addArea({kEraseArea, Access::EraseBlock, kExternalFlash, kSectorSize, kExternalBlockSize});
    device->addArea({kExternalFlashArea, Access::Write, kExternalFlash, kExternalBlockSize, 0});
    device->addArea({kInternalFlashArea, Access::Write, kInternalFlash, kInternalBlockSize, 0});
    device->addArea({kNoticeArea, Access::Notice, QString(), kSectorSize, 0});
    return device;
}

// Affects only restarts scheduled later. A negative value schedules none, so the stages change
// only when finishRestarts is called directly.
void OrvoEmulatedIapReturn::setRestartDelay(int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_restartMs = milliseconds;
}

// Ignores notices from devices it does not hold and from updaters not yet in Updating, such as a
// second notice after Notified.
void OrvoEmulatedIapReturn::noticed(const OrvoEmulatedFlashDevice *device)
{
    int delay = -1;
    {
        QMutexLocker lock(&m_mutex);
        const auto updater = std::find_if(m_updaters.begin(), m_updaters.end(),
                                          [device](const Updater &u) { return u.device.get() == device; });
        if (updater == m_updaters.end() || updater->stage != Stage::Updating)
            return;
        updater->stage = Stage::Notified;
        delay = m_restartMs;
    }
    ORVO_TRACE_DEBUG(lcOrvoEmulator) << "updater told to start";
    scheduleRestart(delay);
}

// Posts to the platform's thread first so the single-shot timer is created there, and
// finishRestarts runs where devices are plugged.
void OrvoEmulatedIapReturn::scheduleRestart(int delay)
{
    if (delay < 0)
        return;
    // Ejects and notices arrive on the client's worker; devices come and go on the platform's
    // thread.
    QMetaObject::invokeMethod(
        &m_platform, [this, delay] { QTimer::singleShot(delay, &m_platform, [this] { finishRestarts(); }); },
        Qt::QueuedConnection);
}

// Handles every pending updater at once, so with two ejects inside one delay the first timer does
// both and the second returns 0. The copies let the platform calls below run without the lock.
int OrvoEmulatedIapReturn::finishRestarts()
{
    QVector<Updater> starting;
    QVector<Updater> returning;
    {
        QMutexLocker lock(&m_mutex);
        for (Updater &updater : m_updaters) {
            if (updater.stage == Stage::Restarting) {
                updater.stage = Stage::Updating;
                starting.append(updater);
            } else if (updater.stage == Stage::Notified) {
                returning.append(updater);
            }
        }
        // Only Notified entries leave; updaters still Updating stay until their notice arrives.
        m_updaters.removeIf([](const Updater &u) { return u.stage == Stage::Notified; });
    }
    for (const Updater &updater : std::as_const(starting))
        m_platform.plugScsiDevice(updater.device);
    for (const Updater &updater : std::as_const(returning))
        returnAsDrive(updater);
    return int(starting.size() + returning.size());
}

void OrvoEmulatedIapReturn::returnAsDrive(const Updater &updater)
{
    // The listener goes first, so the device, once unplugged, cannot reach noticed again.
    updater.device->setNoticeListener(nullptr);
    m_platform.unplugScsiDevice(updater.device);
    // The updater takes the trigger away, or the drive would restart into it at every eject.
    if (!QFile::remove(QDir(updater.folder).filePath(kTrigger)))
        ORVO_TRACE_WARNING(lcOrvoEmulator) << "trigger left on" << updater.folder;
    // The drive returns with the vendor text and label saved at eject.
    m_platform.plugDrive(updater.folder, updater.vendorText, updater.label);
}

// Returns null once the updater has returned as a drive, since finishRestarts removes it.
std::shared_ptr<OrvoEmulatedFlashDevice> OrvoEmulatedIapReturn::updaterOf(const QString &folder) const
{
    const QString wanted = QDir::cleanPath(folder);
    QMutexLocker lock(&m_mutex);
    for (const Updater &updater : m_updaters) {
        if (updater.folder == wanted)
            return updater.device;
    }
    return nullptr;
}
