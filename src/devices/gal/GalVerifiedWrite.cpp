/*
 * Writes byte arrays and file copies onto a drive and accepts them only once the file reads back
 * at the expected length. write stages the path, then writes through QSaveFile so the target
 * changes only on commit, then polls waitUntilComplete. copy reads the source whole into memory
 * and goes through write without logging the waits. The polling takes both its clock and its sleep
 * from the installed OrvoDeviceWaits.
 */
#include "devices/gal/GalVerifiedWrite.h"

#include "device/OrvoDeviceWaits.h"
#include "device/OrvoDriveStaging.h"
#include "devices/gal/OrvoGalLogging.h"
#include "env/OrvoFunctionTrace.h"
#include "env/OrvoSaveFile.h"

#include <QFile>
#include <QSaveFile>

bool GalVerifiedWrite::write(const QString &path, const QByteArray &bytes, bool logWaits)
{
    if (!OrvoDriveStaging::stage(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "can not open file " << path;
        return false;
    }
    // A short write fails just like a failed commit.
    if (file.write(bytes) != bytes.size() || !commitSaveFile(file)) {
        ORVO_TRACE_CRITICAL(lcOrvoGal) << "write failed:" << path << file.errorString();
        return false;
    }
    return waitUntilComplete(path, bytes.size(), logWaits);
}

bool GalVerifiedWrite::copy(const QString &source, const QString &destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "can not open file " << source;
        return false;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        ORVO_TRACE_WARNING(lcOrvoGal) << "can not read file " << source;
        return false;
    }
    return write(destination, bytes, false);
}

bool GalVerifiedWrite::waitUntilComplete(const QString &path, qint64 length, bool logWaits)
{
    OrvoDeviceWaits &waits = OrvoDeviceWaits::current();
    const QDateTime start = waits.currentUtc();
    // Time counts from the first check, so with 30000 and 5000 the file is tried at 0, 5, 10, 15,
    // 20 and 25 seconds, six tries in all; a match at any of them returns at once.
    while (start.msecsTo(waits.currentUtc()) < kVerifyMs) {
        QFile file(path);
        // A file that is not there is not made: the drive may have been replaced meanwhile.
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            const qint64 read = file.readAll().size();
            file.close();
            // Only the length is compared, not the content.
            if (read == length)
                return true;
        } else if (logWaits) {
            ORVO_TRACE_CRITICAL(lcOrvoGal) << "open IMG.bin failed";
        }
        if (logWaits)
            ORVO_TRACE_DEBUG(lcOrvoGal) << "wait for completion of IMG.bin";
        waits.sleep(kRetryMs);
    }
    ORVO_TRACE_CRITICAL(lcOrvoGal) << path << "did not read back" << length << "bytes within" << kVerifyMs << "ms";
    return false;
}
