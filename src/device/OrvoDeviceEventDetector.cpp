/*
 * Turns the device-change codes from its event source into plug and unplug broadcasts to its
 * listeners, asking the host about the attached client, its state and its service type. Node
 * changes search the platform's SCSI devices for the host's device types, while arrivals and
 * removals search the host's file-system listing. Every plug or unplug stamps m_lastEventTick, and
 * later node changes measure the debounce period from that stamp. start has to be called to
 * connect the source's signal; without a source it returns false.
 */
#include "device/OrvoDeviceEventDetector.h"

#include "device/OrvoDeviceDetectorHost.h"
#include "device/OrvoDeviceEvent.h"
#include "device/OrvoDeviceLogging.h"
#include "device/OrvoPlatform.h"
#include "env/OrvoFunctionTrace.h"

namespace {

bool isFileSystem(int serviceType)
{
    return serviceType == OrvoDeviceService::FileSystemService;
}

} // namespace

// A null tick falls back to the system tick, so m_tick can be called without a check.
OrvoDeviceEventDetector::OrvoDeviceEventDetector(OrvoDeviceDetectorHost &host,
                                                 std::unique_ptr<OrvoDeviceEventSource> source,
                                                 OrvoDeviceClock::Tick tick)
    : m_host(host)
    , m_source(std::move(source))
    , m_tick(tick ? std::move(tick) : OrvoDeviceClock::Tick(&OrvoDeviceClock::systemTick))
{}

OrvoDeviceEventDetector::~OrvoDeviceEventDetector() = default;

bool OrvoDeviceEventDetector::start()
{
    if (!m_source)
        return false;
    // UniqueConnection means a second start does not connect the signal again, so each code is
    // still handled once.
    connect(m_source.get(), &OrvoDeviceEventSource::DeviceChange, this, &OrvoDeviceEventDetector::DeviceChange,
            Qt::UniqueConnection);
    return m_source->start();
}

void OrvoDeviceEventDetector::setVendorList(const QStringList &)
{}

void OrvoDeviceEventDetector::addListener(OrvoDeviceDetectorListener *listener)
{
    m_listeners.addListener(listener);
}

bool OrvoDeviceEventDetector::removeListener(OrvoDeviceDetectorListener *listener)
{
    return m_listeners.removeListener(listener);
}

bool OrvoDeviceEventDetector::isSameDevice(OrvoDeviceService &service)
{
    QString id;
    service.readDeviceId(id);
    return m_host.attachedClientUuid() == id;
}

void OrvoDeviceEventDetector::DeviceChange(quint32 deviceEvent)
{
    // Codes other than these three match no case and are ignored.
    switch (static_cast<OrvoDeviceEvent>(deviceEvent)) {
    case OrvoDeviceEvent::NodesChanged:
        nodesChanged();
        break;
    case OrvoDeviceEvent::Arrival:
        arrival();
        break;
    case OrvoDeviceEvent::RemoveComplete:
        removeComplete();
        break;
    }
}

void OrvoDeviceEventDetector::nodesChanged()
{
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "ALL DBT_DEVNODES_CHANGED";
    const OrvoDeviceDetectorHost::AttachedClient attached = m_host.attachedClient();
    const bool waitsForRestart = OrvoDeviceDetectorHost::survivesRestart(attached.state);
    // A file-system client tracks its device through volume arrivals and removals, so node changes
    // are left to other clients and to one waiting for its restart.
    if (attached.client != nullptr && isFileSystem(attached.serviceType) && !waitsForRestart) {
        ORVO_TRACE_DEBUG(lcOrvoDevice) << "ignore event: device=" << quintptr(attached.client);
        return;
    }
    const quint32 now = m_tick();
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "tickcount=" << now << "," << m_lastEventTick;
    // Unsigned difference: the tick's wrap-around is harmless.
    if (quint32(now - m_lastEventTick) > kDebounceMs)
        handleNodes(attached.client, attached.serviceType, attached.state);
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "DBT_DEVNODES_CHANGED";
}

void OrvoDeviceEventDetector::handleNodes(const void *client, int serviceType, int state)
{
    // The search uses the device types the host has registered.
    OrvoPlatformInterface::DeviceServices services = OrvoPlatform().findSCSIDevices(m_host.deviceTypes());
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "handle event : services=" << services.size();
    // With no client attached, or a file-system client waiting for its restart, the first SCSI
    // service found is offered as a new device; every other service is freed with the list.
    if (client == nullptr || (isFileSystem(serviceType) && OrvoDeviceDetectorHost::survivesRestart(state))) {
        if (!services.empty()) {
            ORVO_TRACE_DEBUG(lcOrvoDevice) << "send onDevicePlugin event";
            plug(services.front());
        }
        return;
    }
    // Only the first service found is compared, so the attached client is unplugged if it is not
    // first or if nothing is found.
    if (services.empty() || !isSameDevice(*services.front()))
        unplug();
}

void OrvoDeviceEventDetector::arrival()
{
    // An arrival never replaces an attached client; it plugs only when nothing is attached.
    if (m_host.attachedClient().client != nullptr)
        return;
    OrvoPlatformInterface::DeviceServices services = m_host.listDeviceServices();
    if (!services.empty())
        plug(services.front());
}

void OrvoDeviceEventDetector::removeComplete()
{
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "DBT_DEVICEREMOVECOMPLETE";
    const OrvoDeviceDetectorHost::AttachedClient attached = m_host.attachedClient();
    // A volume that goes away concerns only a client served through its file system: a client
    // that SCSI serves is followed by node changes, and unplugging it here would let the next
    // node change attach a second client to a device the first may still be writing.
    if (attached.client == nullptr || !isFileSystem(attached.serviceType) ||
        OrvoDeviceDetectorHost::survivesRestart(attached.state))
        return;
    OrvoPlatformInterface::DeviceServices services = m_host.listDeviceServices();
    // As with node changes, the check uses only the first service in the host's listing.
    if (services.empty() || !isSameDevice(*services.front()))
        unplug();
}

void OrvoDeviceEventDetector::plug(std::unique_ptr<OrvoDeviceService> &service)
{
    // The service is passed by reference, so a listener can take ownership by moving it out; if
    // none does, it is freed with the list.
    m_listeners.broadcast(&OrvoDeviceDetectorListener::onDevicePlugin, service);
    // The stamp is taken after the listeners return, so the debounce period starts once they have
    // handled the device.
    m_lastEventTick = m_tick();
}

void OrvoDeviceEventDetector::unplug()
{
    m_listeners.broadcast(&OrvoDeviceDetectorListener::onDeviceUnplug);
    m_lastEventTick = m_tick();
}
