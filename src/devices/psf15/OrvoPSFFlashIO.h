#pragma once

#include "device/OrvoClientRecoverableFlash.h"

#include <QByteArray>

class OrvoClient;
class OrvoSCSIDeviceService;

// The vendor commands that reach the Kavel40's 2 MiB external flash through its client's SCSI
// service, and the flash as the recovery of a cut save sees it.
//
// Vendor commands (10-byte blocks, bytes 4-5 the block number high byte first, byte 6 the area,
// byte 8 the 512-byte sectors of one transfer):
//   READ  area 16  image blocks of 4096 bytes
//   WRITE area 15  image blocks of 4096 bytes (into erased flash only)
//   WRITE area 14  block 0, 512 zero bytes: erases the whole flash
//   READ  area 21  block 0, 4096 bytes: byte 0 is 0 once the flash is ready
//   READ  area 13 / WRITE area 12  the language area, 0xF8800 bytes in blocks of 2048
class OrvoPSFFlashIO : public OrvoClientRecoverableFlash
{
public:
    static constexpr int kBlockSize = 4096;
    static constexpr quint8 kImageReadArea = 16;
    static constexpr quint8 kImageWriteArea = 15;
    static constexpr quint8 kEraseArea = 14;
    static constexpr quint8 kReadyArea = 21;

    // imageSize: the bytes of the image area, a whole number of blocks.
    OrvoPSFFlashIO(OrvoClient &client, qsizetype imageSize);

    // total bytes of an area in chunks of chunk bytes, from the chunk numbered first.
    bool readFlashArea(char *buffer, quint8 area, qint64 total, int chunk, int first);
    bool writeArea(const char *buffer, quint8 area, qint64 total, int chunk, int first);
    // One image block of kBlockSize bytes, into erased flash.
    bool writeImageBlock(qint64 block, const char *data);
    bool waitFlash(int timeoutMs, int intervalMs);
    // Erases the whole image area and waits until the flash is ready again.
    bool eraseExtFlash();

    qsizetype flashSize() override;
    // The whole image area as the flash holds it now.
    bool readWholeFlash(QByteArray &flash) override;
    bool eraseWholeFlash() override;
    bool writeFlashBlock(qsizetype offset, const QByteArray &block) override;

private:
    OrvoSCSIDeviceService *service();

    OrvoClient &m_client;
    qsizetype m_imageSize;
};
