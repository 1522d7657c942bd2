/*
 * Moves data between memory and a device's flash over vendor SCSI commands, one command per block
 * of blockSize bytes numbered from first, and erases the blocks a length covers. Each public
 * method checks the range with checkBlockRange before opening the client, then opens it, loops
 * until the first failing command and closes it again. A failure mid-way leaves the blocks already
 * sent in place. Block numbers go into 16-bit fields and the sector count into one byte.
 */
#include "device/OrvoSCSIDeviceService.h"

#include "device/OrvoDeviceLogging.h"
#include "device/ScsiCommand.h"
#include "env/OrvoFunctionTrace.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

constexpr quint8 kEraseSectors = 1;

// Rounds up: length 10000 with blockSize 4096 gives 2 + 1 = 3 blocks.
qint64 blocksTouched(qint64 length, int blockSize)
{
    return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}

// A block number above 65535 would wrap into block 0 and a block size that is not a whole
// number of sectors would be cut short by the sector count, so both are refused before any
// block is sent: a transfer never stops half way for a reason known in advance.
bool checkBlockRange(qint64 length, int blockSize, int first,
                     std::source_location caller = std::source_location::current())
{
    if (length <= 0) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller) << "no block to transfer: length=" << length;
        return false;
    }
    if (!ScsiCommand::blockSizeFits(blockSize)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "block size" << blockSize << "is not a whole number of 512-byte sectors up to 255";
        return false;
    }
    // Computed in 64 bits so first plus the count cannot overflow int; first 65534 with three
    // blocks gives last 65536, which is refused.
    const qint64 last = qint64(first) + blocksTouched(length, blockSize) - 1;
    if (!ScsiCommand::blockFits(first) || !ScsiCommand::blockFits(last)) {
        ORVO_TRACE_CRITICAL_AT(lcOrvoDevice, caller)
            << "blocks" << first << "to" << last << "do not fit in 16-bit block numbers";
        return false;
    }
    return true;
}

} // namespace

bool OrvoSCSIDeviceService::writeFlashBlocks(const char *data, quint8 region, qint64 length, int blockSize, int first)
{
    if (data == nullptr || !checkBlockRange(length, blockSize, first))
        return false;
    if (!openClient()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "open client failed";
        return false;
    }
    // Every command carries the same sector count, blockSize divided by ScsiCommand::kSectorSize,
    // which checkBlockRange has already kept within one byte.
    const quint8 sectors = quint8(blockSize / ScsiCommand::kSectorSize);
    const qint64 whole = length / blockSize;
    bool ok = true;
    for (qint64 k = 0; k < whole && ok; ++k) {
        const qint64 block = first + k;
        const auto cdb = ScsiCommand::vendorWrite(quint16(block), region, sectors);
        ok = writeClient(cdb.data(), int(cdb.size()), data + k * blockSize, blockSize);
        if (!ok)
            ORVO_TRACE_CRITICAL(lcOrvoDevice) << "write client failed at loop " << block;
    }
    // A partial last block is sent as a full block padded with 0xFF. With length 10000 and
    // blockSize 4096, blocks first and first+1 go straight from data, then first+2 holds 1808
    // bytes of data and 2288 of 0xFF, so data is never read past length.
    const qint64 rest = length % blockSize;
    if (ok && rest != 0) {
        QByteArray tail(blockSize, '\xFF');
        std::memcpy(tail.data(), data + whole * blockSize, size_t(rest));
        const auto cdb = ScsiCommand::vendorWrite(quint16(first + whole), region, sectors);
        ok = writeClient(cdb.data(), int(cdb.size()), tail.constData(), tail.size());
        if (!ok)
            ORVO_TRACE_CRITICAL(lcOrvoDevice) << "write client failed";
    }
    closeClient();
    return ok;
}

bool OrvoSCSIDeviceService::readFlashBlocks(char *buffer, quint8 region, qint64 length, int blockSize, int first)
{
    if (buffer == nullptr || !checkBlockRange(length, blockSize, first))
        return false;
    if (!openClient()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "open client failed";
        return false;
    }
    const quint8 sectors = quint8(blockSize / ScsiCommand::kSectorSize);
    // Each block is read whole into this buffer and only the part within length is copied out, so
    // buffer needs just length bytes; for length 10000 the third copy takes 1808 bytes.
    QByteArray block(blockSize, '\0');
    bool ok = true;
    for (qint64 done = 0; done < length && ok; done += blockSize) {
        const qint64 number = first + done / blockSize;
        const auto cdb = ScsiCommand::vendorRead(quint16(number), region, sectors);
        ok = readClient(cdb.data(), int(cdb.size()), block.data(), block.size());
        if (ok)
            std::memcpy(buffer + done, block.constData(), size_t(std::min<qint64>(blockSize, length - done)));
        else
            ORVO_TRACE_CRITICAL(lcOrvoDevice) << "read client failed at loop " << number;
    }
    closeClient();
    return ok;
}

bool OrvoSCSIDeviceService::eraseFlashBlocks(qint64 length, int blockSize, int first)
{
    if (!checkBlockRange(length, blockSize, first))
        return false;
    if (!openClient()) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "open client failed";
        return false;
    }
    // Erasing sends one sector of zeros per block to the erase area, under the block's number,
    // whatever blockSize is. It covers the same blocks a write of length would touch.
    const QByteArray zeros(ScsiCommand::kSectorSize, '\0');
    const qint64 end = first + blocksTouched(length, blockSize);
    bool ok = true;
    for (qint64 block = first; block < end && ok; ++block) {
        const auto cdb = ScsiCommand::vendorWrite(quint16(block), ScsiCommand::kFlashEraseArea, kEraseSectors);
        ok = writeClient(cdb.data(), int(cdb.size()), zeros.constData(), zeros.size());
        if (!ok)
            ORVO_TRACE_CRITICAL(lcOrvoDevice) << "erase client failed at loop " << block;
    }
    closeClient();
    return ok;
}
