/*
 * Carries the Kavel40 flash commands over the client's SCSI service: each call looks the service
 * up again, and a client whose device service is not SCSI makes every command return false. Image
 * blocks are read from and written to their own areas in kBlockSize chunks. An erase sends one
 * zero sector to the erase area, then polls the ready area until the flash reports ready. The
 * overrides give the recovery of a cut save the whole-flash read, erase and block write it needs.
 */
#include "devices/psf15/OrvoPSFFlashIO.h"

#include "device/OrvoClient.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoFlashRecoveryCopy.h"
#include "device/OrvoSCSIDeviceService.h"
#include "device/ScsiCommand.h"
#include "devices/psf15/OrvoPSFDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"

namespace {

// Six ready checks of ten seconds each, so the first check comes ten seconds after the erase
// command.
constexpr int kEraseTimeoutMs = 60000;
constexpr int kEraseIntervalMs = 10000;

static_assert(OrvoFlashRecoveryCopy::kBlockSize == OrvoPSFFlashIO::kBlockSize,
              "the recovery copy compares the blocks the device erases and writes");

} // namespace

OrvoPSFFlashIO::OrvoPSFFlashIO(OrvoClient &client, qsizetype imageSize)
    : OrvoClientRecoverableFlash(client)
    , m_client(client)
    , m_imageSize(imageSize)
{}

OrvoSCSIDeviceService *OrvoPSFFlashIO::service()
{
    // Null when the device service is of another kind; every caller then fails without sending
    // anything.
    return dynamic_cast<OrvoSCSIDeviceService *>(m_client.deviceService());
}

bool OrvoPSFFlashIO::readFlashArea(char *buffer, quint8 area, qint64 total, int chunk, int first)
{
    OrvoSCSIDeviceService *scsi = service();
    return scsi && scsi->readFlashBlocks(buffer, area, total, chunk, first);
}

bool OrvoPSFFlashIO::writeArea(const char *buffer, quint8 area, qint64 total, int chunk, int first)
{
    OrvoSCSIDeviceService *scsi = service();
    return scsi && scsi->writeFlashBlocks(buffer, area, total, chunk, first);
}

bool OrvoPSFFlashIO::writeImageBlock(qint64 block, const char *data)
{
    // One chunk of kBlockSize bytes whose chunk number is the block number, into the write area.
    return writeArea(data, kImageWriteArea, kBlockSize, kBlockSize, int(block));
}

bool OrvoPSFFlashIO::waitFlash(int timeoutMs, int intervalMs)
{
    OrvoSCSIDeviceService *scsi = service();
    if (!scsi || intervalMs <= 0)
        return false;
    const auto cdb = ScsiCommand::vendorRead(0, kReadyArea, quint8(kBlockSize / ScsiCommand::kSectorSize));
    QByteArray answer(kBlockSize, '\0');
    // 60000 / 10000 gives six attempts; the sleep comes before each read, so a flash ready at once
    // still costs one interval.
    for (int attempt = 0; attempt < timeoutMs / intervalMs; ++attempt) {
        OrvoDeviceWaits::current().sleep(intervalMs);
        const bool read = scsi->readClient(cdb.data(), int(cdb.size()), answer.data(), answer.size());
        ORVO_TRACE_DEBUG(lcOrvoPsfDevice) << "check flash ready return value=" << quint8(answer[0]);
        if (read && answer[0] == 0)
            return true;
    }
    return false;
}

bool OrvoPSFFlashIO::eraseExtFlash()
{
    OrvoSCSIDeviceService *scsi = service();
    if (!scsi || !scsi->openClient()) {
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << "open client failed";
        return false;
    }
    // One 512-byte sector to block 0 of the erase area starts the whole-flash erase.
    const auto cdb = ScsiCommand::vendorWrite(0, kEraseArea, 1);
    const QByteArray zeros(ScsiCommand::kSectorSize, '\0');
    const bool erased = scsi->writeClient(cdb.data(), int(cdb.size()), zeros.constData(), zeros.size());
    // The polls run while the client is still open; the client is closed afterwards whether or not
    // the erase or the wait succeeded.
    const bool ready = erased && waitFlash(kEraseTimeoutMs, kEraseIntervalMs);
    scsi->closeClient();
    if (!ready)
        ORVO_TRACE_CRITICAL(lcOrvoPsfDevice) << (erased ? "the flash did not get ready" : "erase failed");
    return ready;
}

qsizetype OrvoPSFFlashIO::flashSize()
{
    return m_imageSize;
}

bool OrvoPSFFlashIO::readWholeFlash(QByteArray &flash)
{
    // Starts as erased flash of the full image size; the read then fills it block by block from
    // block 0.
    flash = QByteArray(m_imageSize, '\xFF');
    return readFlashArea(flash.data(), kImageReadArea, flash.size(), kBlockSize, 0);
}

bool OrvoPSFFlashIO::eraseWholeFlash()
{
    return eraseExtFlash();
}

bool OrvoPSFFlashIO::writeFlashBlock(qsizetype offset, const QByteArray &block)
{
    // Only whole, aligned blocks go through: offset 8192 with 4096 bytes becomes block 2, while
    // offset 100 or a short block fails before any command.
    return block.size() == kBlockSize && offset % kBlockSize == 0 &&
           writeImageBlock(offset / kBlockSize, block.constData());
}
