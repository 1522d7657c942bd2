#include "device/OrvoFlashRecovery.h"

#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoRecoverableFlash.h"
#include "env/OrvoEnv.h"
#include "env/OrvoFunctionTrace.h"

#include <QByteArrayView>
#include <QMutex>

#include <utility>

namespace {

QMutex g_reportsMutex;
QVector<OrvoFlashRecovery::Report> g_reports;

constexpr qsizetype kBlockSize = OrvoFlashRecoveryCopy::kBlockSize;
constexpr char kErased = '\xFF';

// A block that a write left: the bytes before its last programmed one are the target's, the
// rest erased. Erased flash is the empty prefix, a whole block the full one.
bool writtenPrefixOf(QByteArrayView held, QByteArrayView target)
{
    qsizetype end = held.size();
    while (end > 0 && held[end - 1] == kErased)
        --end;
    return held.first(end) == target.first(end);
}

} // namespace

OrvoFlashRecovery::OrvoFlashRecovery(OrvoRecoverableFlash &flash, const QString &family)
    : m_flash(flash)
    , m_family(family)
{}

bool OrvoFlashRecovery::opens(Outcome outcome)
{
    return outcome != Outcome::NotChecked;
}

// A device whose id does not answer at once gets a few more tries: a device can be slow to
// answer right after it was plugged in.
bool OrvoFlashRecovery::readId(QString &id)
{
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        if (attempt > 0)
            OrvoDeviceWaits::current().sleep(kIdRetryMs);
        if (m_flash.readFlashOwnerId(id) && !id.isEmpty())
            return true;
    }
    id.clear();
    return false;
}

bool OrvoFlashRecovery::keep(const QByteArray &former, const QByteArray &newImage)
{
    QString id;
    if (!readId(id)) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice)
            << "the device's id can not be read, so no recovery copy can be kept; the flash is left as it is";
        return false;
    }
    const OrvoFlashRecoveryCopy restore(m_family, id);
    if (restore.exists()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "a recovery copy of this device's flash is pending in" << restore.path()
                                          << "and is not written over; the flash is left as it is";
        return false;
    }
    if (!restore.save({id, m_flash.flashFirmware(), former, newImage, {}}))
        return false;
    m_keptId = id;
    return true;
}

void OrvoFlashRecovery::release()
{
    if (!m_keptId.isEmpty())
        OrvoFlashRecoveryCopy(m_family, m_keptId).remove();
    m_keptId.clear();
}

OrvoFlashRecovery::SaveEnd OrvoFlashRecovery::save(const QByteArray &former, const QByteArray &newImage, int attempts,
                                                   const std::function<bool(bool &)> &write)
{
    if (!keep(former, newImage))
        return SaveEnd::Failed;
    bool lastSent = false;
    for (int n = 0; n < attempts; ++n) {
        if (write(lastSent)) {
            release();
            return SaveEnd::Saved;
        }
    }
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the flash image was not written; attempts:" << attempts;
    // An answer that was lost says nothing of what the device did: the flash tells. The
    // device is open: one that cannot be asked is not reported as held closed.
    m_saving = true;
    const Outcome outcome = recover();
    m_saving = false;
    if (outcome == Outcome::NewImageHeld)
        return SaveEnd::Saved;
    if (outcome == Outcome::NotChecked && lastSent && !m_flashRead) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice)
            << "the device went silent after the last block of the save; whether it holds the new image whole "
               "is known when it is plugged in again";
        return SaveEnd::Unknown;
    }
    return SaveEnd::Failed;
}

// What the flash holds next to a recovery copy. A save that was cut off leaves erased flash
// with some of its own blocks written, and a write-back that was cut off leaves erased flash
// with some of the former blocks; either is written over. A flash that holds the whole of one
// image keeps it; anything else holds content that neither made. A copy that keeps only the
// sums of the new blocks cannot tell a block written in part.
OrvoFlashRecovery::FlashState OrvoFlashRecovery::flashState(const QByteArray &flash,
                                                            const OrvoFlashRecoveryCopy::Copy &copy)
{
    const QByteArray erased(kBlockSize, kErased);
    bool allNew = true;
    bool allFormer = true;
    bool leftBySave = true;
    bool leftByWriteBack = true;
    for (qsizetype block = 0; block < copy.newBlockSums.size(); ++block) {
        const QByteArrayView held = QByteArrayView(flash).sliced(block * kBlockSize, kBlockSize);
        const QByteArrayView former = QByteArrayView(copy.former).sliced(block * kBlockSize, kBlockSize);
        const bool isNew = OrvoFlashRecoveryCopy::blockSum(held.toByteArray()) == copy.newBlockSums.at(block);
        const bool isFormer = held == former;
        const bool partNew =
            copy.newImage.isEmpty()
                ? held == erased
                : writtenPrefixOf(held, QByteArrayView(copy.newImage).sliced(block * kBlockSize, kBlockSize));
        allNew = allNew && isNew;
        allFormer = allFormer && isFormer;
        leftBySave = leftBySave && (isNew || partNew);
        leftByWriteBack = leftByWriteBack && writtenPrefixOf(held, former);
    }
    if (allNew)
        return FlashState::NewImage;
    if (allFormer)
        return FlashState::FormerImage;
    return leftBySave || leftByWriteBack ? FlashState::LeftByWrite : FlashState::Other;
}

// The former image goes back on the flash before anything is read, but only over what its
// save can have left.
OrvoFlashRecovery::Outcome OrvoFlashRecovery::recover()
{
    m_flashRead = false;
    const QVector<OrvoFlashRecoveryCopy::Listed> pending = OrvoFlashRecoveryCopy::pendingOf(m_family);
    if (pending.isEmpty())
        return Outcome::NothingPending;
    QString id;
    if (!readId(id)) {
        const QStringList owners = possibleOwners(pending);
        if (owners.isEmpty()) {
            ORVO_TRACE_WARNING(lcOrvoDevice)
                << "the device's id can not be read; no pending recovery copy can be its own, so it is opened";
            return Outcome::NothingPending;
        }
        return notChecked(QStringLiteral("a recovery copy of the flash of device %1 waits in %2, and this device's id "
                                         "can not be read to tell whether it is that device")
                              .arg(owners.join(QStringLiteral(", ")), OrvoEnv::instance()->userFolder()),
                          QString());
    }
    const OrvoFlashRecoveryCopy restore(m_family, id);
    if (!restore.exists())
        return Outcome::NothingPending;
    OrvoFlashRecoveryCopy::Copy copy;
    if (!restore.load(copy))
        return keepAside(restore, QStringLiteral("it is cut or damaged"));
    const QString firmware = m_flash.flashFirmware();
    if (copy.firmware != firmware)
        return keepAside(restore, QStringLiteral("it was made under the firmware \"%1\", the device runs \"%2\"")
                                      .arg(copy.firmware, firmware));
    const qsizetype size = m_flash.flashSize();
    if (copy.former.size() != size)
        return keepAside(restore, QStringLiteral("it holds %1 bytes, the flash %2").arg(copy.former.size()).arg(size));
    QByteArray flash;
    if (!m_flash.readWholeFlash(flash) || flash.size() != size) {
        return notChecked(
            QStringLiteral("the flash can not be read to compare it with the recovery copy %1").arg(restore.path()),
            id);
    }
    m_flashRead = true;
    switch (flashState(flash, copy)) {
    case FlashState::NewImage:
        ORVO_TRACE_WARNING(lcOrvoDevice) << "the device holds the whole image of the last save; its recovery copy goes";
        restore.remove();
        return found(Outcome::NewImageHeld, id,
                     QStringLiteral("The device holds the whole of the save whose result was unknown: that save "
                                    "reached the device."));
    case FlashState::FormerImage:
        ORVO_TRACE_WARNING(lcOrvoDevice) << "the last save did not change the flash; its recovery copy goes";
        restore.remove();
        return found(Outcome::FormerImageHeld, id,
                     QStringLiteral("The save whose result was unknown never changed the device: it holds what it "
                                    "held before that save."));
    case FlashState::LeftByWrite:
        return writeBack(restore, copy.former);
    case FlashState::Other:
        break;
    }
    return keepAside(restore, QStringLiteral("the flash holds content made after the save that was cut off"));
}

QStringList OrvoFlashRecovery::possibleOwners(const QVector<OrvoFlashRecoveryCopy::Listed> &pending)
{
    const QString firmware = m_flash.flashFirmware();
    const qsizetype size = m_flash.flashSize();
    QStringList owners;
    for (const OrvoFlashRecoveryCopy::Listed &copy : pending) {
        OrvoFlashRecoveryCopy::Header header;
        if (OrvoFlashRecoveryCopy(m_family, copy.deviceId).loadHeader(header) && header.firmware == firmware &&
            header.imageSize == size)
            owners.append(header.deviceId);
    }
    return owners;
}

void OrvoFlashRecovery::report(Outcome outcome, const QString &deviceId, const QString &text)
{
    QMutexLocker lock(&g_reportsMutex);
    g_reports.append({outcome, m_flash.flashModel(), deviceId, text});
    if (g_reports.size() > kMaxReports)
        g_reports.remove(0, g_reports.size() - kMaxReports);
}

QVector<OrvoFlashRecovery::Report> OrvoFlashRecovery::takeReports()
{
    QMutexLocker lock(&g_reportsMutex);
    return std::exchange(g_reports, {});
}

// A save whose answer was lost said its result is unknown until this plug; the plug says it. A
// failed save that looks at the flash itself answers by its own result instead.
OrvoFlashRecovery::Outcome OrvoFlashRecovery::found(Outcome outcome, const QString &deviceId, const QString &text)
{
    if (!m_saving)
        report(outcome, deviceId, text);
    return outcome;
}

OrvoFlashRecovery::Outcome OrvoFlashRecovery::notChecked(const QString &reason, const QString &deviceId)
{
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << reason << "; the device is not opened, so that nothing is written over it";
    const QString text =
        QStringLiteral("The device is not opened: %1. Nothing is written to it; plug it in again to retry.")
            .arg(reason);
    m_flash.showFlashNotice(text);
    if (!m_saving)
        report(Outcome::NotChecked, deviceId, text);
    return Outcome::NotChecked;
}

OrvoFlashRecovery::Outcome OrvoFlashRecovery::writeBack(const OrvoFlashRecoveryCopy &restore, const QByteArray &former)
{
    if (!m_flash.eraseWholeFlash())
        return notChecked(
            QStringLiteral("the flash was not erased to write back the recovery copy %1").arg(restore.path()),
            restore.deviceId());
    const QByteArray erased(kBlockSize, kErased);
    for (qsizetype offset = 0; offset < former.size(); offset += kBlockSize) {
        const QByteArray block = former.sliced(offset, kBlockSize);
        if (block != erased && !m_flash.writeFlashBlock(offset, block)) {
            return notChecked(QStringLiteral("the recovery copy %1 is not written back whole").arg(restore.path()),
                              restore.deviceId());
        }
    }
    ORVO_TRACE_WARNING(lcOrvoDevice) << "the image of an interrupted save was written back";
    restore.remove();
    report(Outcome::WrittenBack, restore.deviceId(),
           QStringLiteral("A save to this device was cut off; the content it held before that save was written "
                          "back from the recovery copy kept on this computer."));
    return Outcome::WrittenBack;
}

// The device opens as it is; the copy stays where the user can find it, and no client writes it.
OrvoFlashRecovery::Outcome OrvoFlashRecovery::keepAside(const OrvoFlashRecoveryCopy &restore, const QString &reason)
{
    const QString aside = restore.setAside();
    const QString kept = aside.isEmpty() ? restore.path() : aside;
    ORVO_TRACE_CRITICAL(lcOrvoDevice) << "a recovery copy of this device's flash is kept in" << kept
                                      << "and not written back:" << reason << "; the device is opened as it is";
    const QString text = QStringLiteral("A recovery copy of this device's flash from a save that was cut off is kept "
                                        "in %1 and was not written back: %2. The device shows what it holds now.")
                             .arg(kept, reason);
    m_flash.showFlashNotice(text);
    report(Outcome::KeptAside, restore.deviceId(), text);
    return Outcome::KeptAside;
}

void OrvoFlashRecovery::logCopies()
{
    for (const OrvoFlashRecoveryCopy::Listed &copy : OrvoFlashRecoveryCopy::listCopies()) {
        if (copy.keptAside) {
            ORVO_TRACE_WARNING(lcOrvoDevice)
                << "a recovery copy of the flash of device" << copy.deviceId << "is kept aside in" << copy.path
                << "; it is never written back by this program";
        } else {
            ORVO_TRACE_WARNING(lcOrvoDevice)
                << "a recovery copy of the flash of device" << copy.deviceId << "is pending in" << copy.path
                << "; it is checked against the device when it is plugged in";
        }
    }
}
