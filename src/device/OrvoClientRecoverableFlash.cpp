/*
 * Forwards each recovery-view question to the client it was built with: the owner id from getUUID,
 * the model from getName, the firmware text from getTotal, and the notice to setNotice.
 */
#include "device/OrvoClientRecoverableFlash.h"

#include "device/OrvoClient.h"

OrvoClientRecoverableFlash::OrvoClientRecoverableFlash(OrvoClient &client)
    : m_client(client)
{}

bool OrvoClientRecoverableFlash::readFlashOwnerId(QString &id)
{
    return m_client.getUUID(id);
}

QString OrvoClientRecoverableFlash::flashModel()
{
    QString model;
    m_client.getName(model);
    return model;
}

QString OrvoClientRecoverableFlash::flashFirmware()
{
    QString firmware;
    m_client.getTotal(firmware);
    return firmware;
}

void OrvoClientRecoverableFlash::showFlashNotice(const QString &text)
{
    m_client.setNotice(text);
}
