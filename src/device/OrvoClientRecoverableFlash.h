#pragma once

#include "device/OrvoRecoverableFlash.h"

class OrvoClient;

// The part of a flash device's recovery view that its client answers alike in both flash
// generations: the id, the model, the firmware text and the notice on its page. The device class gives
// the flash itself: its size, a read of all of it, the erase and block writes.
class OrvoClientRecoverableFlash : public OrvoRecoverableFlash
{
public:
    explicit OrvoClientRecoverableFlash(OrvoClient &client);

    // The client's getUUID.
    bool readFlashOwnerId(QString &id) override;
    // The client's getName.
    QString flashModel() override;
    // The client's getTotal.
    QString flashFirmware() override;
    void showFlashNotice(const QString &text) override;

private:
    OrvoClient &m_client;
};
