/*
 * Updates the device's IAP firmware from a zip package in two stages. run unpacks the package into
 * a fresh folder under the temporary folder and picks the loader and firmware files by name
 * prefix. It writes the loader, restarts the device into it, and only then sends the firmware and
 * tells the device to start it. The Names set given at construction fixes the folder, the prefixes
 * and the log texts, so one class serves both models. During each restart the environment marks
 * the device not ready, and it is marked ready again on every path.
 */
#include "devices/psf14/OrvoKavel30IapUpdate.h"

#include "device/OrvoDeviceWaits.h"
#include "devices/psf14/OrvoKavel30.h"
#include "devices/psf14/OrvoKavel30Logging.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoUtility.h"
#include "env/OrvoZipUtil.h"

#include <QDir>

namespace {

// The last entry in name order whose name starts with prefix and not with excluded.
QString lastStartingWith(const QDir &folder, const QString &prefix, const QString &excluded)
{
    // Entries come sorted by name and each match overwrites found, so the last match wins, and no
    // match leaves it empty. An empty excluded is tested first because every name starts with an
    // empty string.
    QString found;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        if (name.startsWith(prefix) && (excluded.isEmpty() || !name.startsWith(excluded)))
            found = folder.filePath(name);
    }
    return found;
}

} // namespace

const OrvoKavel30IapUpdate::Names OrvoKavel30IapUpdate::kKavel30{QStringLiteral("/kavel30iap"), QStringLiteral("IT"),
                                                                 QStringLiteral("I"), "write iap temp failed ",
                                                                 "write iap failed "};

const OrvoKavel30IapUpdate::Names OrvoKavel30IapUpdate::kPulmor30{QStringLiteral("/pulmor30iap"), QStringLiteral("LT"),
                                                                  QStringLiteral("L"), "write teska iap temp failed ",
                                                                  "write teska iap failed "};

OrvoKavel30IapUpdate::OrvoKavel30IapUpdate(OrvoKavel30 &device, const Names &names)
    : m_device(device)
    , m_names(names)
{}

bool OrvoKavel30IapUpdate::run(const QString &package)
{
    const QDir folder(OrvoEnv::instance()->tmpDir() + m_names.folderName);
    if (!unpack(package, folder.path())) {
        m_device.setErrorReason(OrvoClient::notUnpackedReason(package));
        return false;
    }
    // Names that also start with the loader prefix are skipped, so a firmware prefix that begins
    // the loader prefix cannot pick a loader file.
    const QString loader = lastStartingWith(folder, m_names.loaderPrefix, QString());
    const QString firmware = lastStartingWith(folder, m_names.firmwarePrefix, m_names.loaderPrefix);
    // A missing loader fails before any command is sent, while a missing firmware only skips the
    // last stage.
    if (loader.isEmpty()) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << m_names.loaderFailure << "no loader in" << package;
        m_device.setErrorReason(
            QStringLiteral("The package %1 holds no launcher for this device; nothing was written.").arg(package));
        return false;
    }
    if (!m_device.writeFlash(loader, kLoaderArea, kChunk)) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << m_names.loaderFailure << loader;
        m_device.setErrorReason(QStringLiteral("The launcher could not be written to the device."));
        return false;
    }
    // Firmware goes only to a device that runs the loader.
    if (!startLoader()) {
        m_device.setErrorReason(
            QStringLiteral("The device did not restart into its new launcher; its firmware was not sent."));
        return false;
    }
    // A package with a loader but no firmware file counts as a success once the loader answers.
    return firmware.isEmpty() || sendFirmware(firmware);
}

bool OrvoKavel30IapUpdate::unpack(const QString &package, const QString &folder)
{
    // Emptying the folder first keeps files of an earlier package from being picked by name.
    OrvoUtility::removeFolder(folder);
    if (QDir().mkpath(folder) && OrvoZipUtil().decompress(package, folder))
        return true;
    ORVO_TRACE_CRITICAL(lcOrvoKavel30) << "uncompress iap package failed " << package << " to " << folder;
    return false;
}

// The device restarts into the loader; it is not ready for other work until it answers again.
bool OrvoKavel30IapUpdate::startLoader()
{
    OrvoEnv *env = OrvoEnv::instance();
    env->setDeviceReady(false);
    const bool started = m_device.writeZeroSector(kLoaderStartArea);
    bool answered = false;
    // Polls up to kRestartWaitSteps times, kRestartWaitMs apart, and stops at the first answer;
    // the wait runs even when the start command failed, and both must succeed.
    for (int step = 0; step < kRestartWaitSteps && !answered; ++step) {
        OrvoDeviceWaits::current().sleep(kRestartWaitMs);
        answered = m_device.isValid();
    }
    env->setDeviceReady(true);
    return started && answered;
}

bool OrvoKavel30IapUpdate::sendFirmware(const QString &firmware)
{
    if (!m_device.writeFlash(firmware, kFirmwareArea, kChunk)) {
        ORVO_TRACE_CRITICAL(lcOrvoKavel30) << m_names.firmwareFailure << firmware;
        m_device.setErrorReason(QStringLiteral("The firmware that comes with the launcher could not be written to "
                                               "the device."));
        return false;
    }
    OrvoEnv *env = OrvoEnv::instance();
    env->setDeviceReady(false);
    const bool started = m_device.writeZeroSector(kFirmwareStartArea);
    OrvoDeviceWaits::current().sleep(kRestartWaitMs);
    // One wait and one probe only: the result rests on the start command alone.
    m_device.isValid();
    env->setDeviceReady(true);
    if (!started)
        m_device.setErrorReason(QStringLiteral("The device was not told to start its new firmware."));
    return started;
}
