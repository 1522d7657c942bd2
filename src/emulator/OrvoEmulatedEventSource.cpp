/*
 * Relays the emulated platform's DeviceChange signal as this source's own after start(). Start
 * fails when the platform pointer is null, and repeated calls connect only once.
 */
#include "emulator/OrvoEmulatedEventSource.h"

#include "emulator/OrvoEmulatedPlatform.h"

OrvoEmulatedEventSource::OrvoEmulatedEventSource(OrvoEmulatedPlatform *platform, QObject *parent)
    : OrvoDeviceEventSource(parent)
    , m_platform(platform)
{}

bool OrvoEmulatedEventSource::start()
{
    if (m_platform.isNull())
        return false;
    connect(m_platform.data(), &OrvoEmulatedPlatform::DeviceChange, this, &OrvoDeviceEventSource::DeviceChange,
            Qt::UniqueConnection);
    return true;
}
