#pragma once

#include <QByteArray>
#include <QString>

// What the recovery of a cut save needs of a flash device: its id, its model, its firmware, its
// whole flash, an erase and block writes, and a notice on its page. The flash devices of both
// generations offer it to their OrvoFlashRecovery.
class OrvoRecoverableFlash
{
public:
    virtual ~OrvoRecoverableFlash() = default;

    // One read of the device's own id; false when it could not be read.
    virtual bool readFlashOwnerId(QString &id) = 0;
    // The model's name, as the page names the device everywhere ("Kavel35").
    virtual QString flashModel() = 0;
    virtual QString flashFirmware() = 0;
    virtual qsizetype flashSize() = 0;
    // The whole flash as the device holds it now.
    virtual bool readWholeFlash(QByteArray &flash) = 0;
    // False when the device did not answer that it erased the flash; it may have all the same.
    virtual bool eraseWholeFlash() = 0;
    // One block of OrvoFlashRecoveryCopy::kBlockSize bytes at offset, into erased flash.
    virtual bool writeFlashBlock(qsizetype offset, const QByteArray &block) = 0;
    virtual void showFlashNotice(const QString &text) = 0;
};
