/*
 * Serves one device at a time through a current client, builds clients from device services with
 * the per-model factories of its registry, and tells its listeners when a device connects,
 * disconnects, changes or finishes an action. It is both host and listener of the platform's
 * detector: start looks for a device once, then creates the detector, whose plug and unplug
 * broadcasts arrive at onDevicePlugin and onDeviceUnplug. A client that leaves is moved to
 * m_retiredClients instead of being destroyed, so an action still underway keeps its object. A
 * client whose state survives a restart keeps its place through unplugs and can take back a new
 * service for the same device. A timer calls endOverdueRestart at a fixed interval.
 */
#include "device/OrvoDeviceManager.h"

#include "device/OrvoClient.h"
#include "device/OrvoDeviceLogging.h"
#include "device/OrvoDeviceServiceOwner.h"
#include "device/OrvoDeviceWaits.h"
#include "device/OrvoPlatform.h"
#include "env/OrvoFunctionTrace.h"

namespace {

// Vendor names handed to the detector when it starts.
const QStringList kVendors = {QStringLiteral("Tarvex")};
// Models whose device shows up again while it is still restarting after an unplug.
const QStringList kReplugGuardedModels = {QStringLiteral("Kavel21"), QStringLiteral("Kavel20plus")};

// An action whose worker still runs, or whose end the client has still to tell on this thread.
bool actionUnderway(OrvoClient &client)
{
    return client.isRunning() || client.currentAction() != OrvoClient::Action_None;
}

// The re-plug guard is a device wait: under emulated devices it runs on their virtual clock.
quint32 waitsSeconds()
{
    // Seconds are cut to 32 bits; the guard compares them by unsigned difference.
    return quint32(OrvoDeviceWaits::current().currentUtc().toSecsSinceEpoch());
}

} // namespace

OrvoDeviceManager::OrvoDeviceManager(OrvoDeviceClock::Seconds seconds, OrvoDeviceClock::Tick tick)
    : m_seconds(seconds ? std::move(seconds) : OrvoDeviceClock::Seconds(&waitsSeconds))
    , m_tick(std::move(tick))
{
    // Both static hooks point OrvoClient at this manager, and the destructor removes them.
    OrvoClient::setActionListener(this);
    OrvoClient::setDeviceRows(this);
    QObject::connect(&m_restartCheck, &QTimer::timeout, [this] { endOverdueRestart(); });
}

OrvoDeviceManager::~OrvoDeviceManager()
{
    OrvoClient::setActionListener(nullptr);
    // Rows are cleared only if they still point here, so another manager's registration stays in
    // place.
    if (OrvoClient::deviceRows() == this)
        OrvoClient::setDeviceRows(nullptr);
    // Every client is asked to stop before any is destroyed; the retired ones go first, then the
    // current one, then the detector.
    requestStops();
    m_retiredClients.clear();
    m_currentClient.reset();
    m_detector.reset();
}

void OrvoDeviceManager::registerDevice(const OrvoDeviceInfo &info, bool atFront)
{
    m_registry.registerDevice(info, atFront);
}

void OrvoDeviceManager::unregisterDevice(const QString &modelName)
{
    m_registry.unregisterDevice(modelName);
}

void OrvoDeviceManager::addDeviceRowAtFront(const OrvoDeviceInfo &row)
{
    m_registry.registerDevice(row, true);
}

void OrvoDeviceManager::removeDeviceRow(const QString &modelName)
{
    m_registry.unregisterDevice(modelName);
}

QVector<OrvoDeviceInfo> OrvoDeviceManager::deviceTypes() const
{
    return m_registry.deviceTypes();
}

OrvoDeviceRegistry &OrvoDeviceManager::registry()
{
    return m_registry;
}

void OrvoDeviceManager::addListener(OrvoDeviceManagerListener *listener)
{
    m_listeners.addListener(listener);
}

bool OrvoDeviceManager::removeListener(OrvoDeviceManagerListener *listener)
{
    return m_listeners.removeListener(listener);
}

OrvoClient *OrvoDeviceManager::currentClient() const
{
    return m_currentClient.get();
}

bool OrvoDeviceManager::start()
{
    OrvoPlatform platform;
    OrvoPlatformInterface::DeviceServices services = platform.findSCSIDevices(m_registry.deviceTypes());
    // File-system devices are searched only when no SCSI device is found.
    if (services.empty())
        services = listDeviceServices();
    // Only the first device found is served; the other services are freed with the list.
    if (!services.empty()) {
        // A current client from an earlier start is retired rather than dropped.
        retireCurrentClient();
        connectClient(makeClient(std::move(services.front())), "start():send onDeviceConnected");
    }
    // The restart check runs even when no device was found and even if the detector cannot be
    // created.
    m_restartCheck.start(kRestartCheckMs);
    m_detector = platform.createDeviceDetector(*this, m_tick);
    // Without a detector, start fails, but the client it connected and the timer are kept.
    if (!m_detector)
        return false;
    m_detector->setVendorList(kVendors);
    m_detector->addListener(this);
    return m_detector->start();
}

OrvoPlatformInterface::DeviceServices OrvoDeviceManager::listDeviceServices()
{
    return OrvoPlatform().findFSDevices(m_registry);
}

void OrvoDeviceManager::notifyActionDone(int action)
{
    m_listeners.broadcast(&OrvoDeviceManagerListener::onActionDone, m_currentClient.get(), action);
}

bool OrvoDeviceManager::ejectCurrentDevice()
{
    if (!m_currentClient)
        return false;
    QString drive;
    m_currentClient->getDrive(drive);
    return OrvoPlatform().ejectDevice(drive);
}

// Every running action is asked to end at its next step before the first is waited for, so that
// the stop takes the longest step of them, not their sum.
void OrvoDeviceManager::requestStops()
{
    for (const std::unique_ptr<OrvoClient> &client : m_retiredClients)
        client->requestStop();
    if (m_currentClient)
        m_currentClient->requestStop();
}

void OrvoDeviceManager::stopActions()
{
    requestStops();
    // Workers are stopped only after every client has been asked to stop, as the comment on
    // requestStops explains.
    for (const std::unique_ptr<OrvoClient> &client : m_retiredClients)
        client->stopWorker();
    if (m_currentClient)
        m_currentClient->stopWorker();
}

bool OrvoDeviceManager::releaseCurrentDevice()
{
    OrvoClient *client = m_currentClient.get();
    if (client == nullptr)
        return false;
    // Only file-system devices are ejected; a SCSI-served client is simply disconnected.
    if (client->deviceServiceType() == OrvoDeviceService::FileSystemService)
        ejectCurrentDevice();
    // The volume's removal may have been noticed during the eject and unplugged the client.
    if (m_currentClient.get() != client)
        return true;
    // Listeners are told while the client is still current, before it is retired.
    m_listeners.broadcast(&OrvoDeviceManagerListener::onDeviceDisconnected, client);
    retireCurrentClient();
    return true;
}

void OrvoDeviceManager::onDevicePlugin(std::unique_ptr<OrvoDeviceService> &service)
{
    // The service is taken at once, so every early return frees it here.
    std::unique_ptr<OrvoDeviceService> found = std::move(service);
    if (!found)
        return;
    // A client waiting for its restart may take the service back; any other attached client means
    // the plug is ignored.
    if (m_currentClient && survivesRestart(m_currentClient->getState())) {
        if (resumeWithService(found))
            return;
        // Another device came: the waiting client gives way without a word to the listeners.
        retireCurrentClient();
    } else if (m_currentClient) {
        return;
    }
    std::unique_ptr<OrvoClient> client = makeClient(std::move(found));
    // A null client from makeClient goes on to connectClient, which leaves no current client and
    // broadcasts nothing.
    if (client && refusedAfterUnplug(*client))
        return;
    connectClient(std::move(client), "send onDeviceConnected");
}

bool OrvoDeviceManager::resumeWithService(std::unique_ptr<OrvoDeviceService> &service)
{
    // A file-system service is dropped but counts as handled, so the waiting client stays
    // attached.
    if (service->serviceType() != OrvoDeviceService::ScsiPassThroughService) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "find device service DEVICE_FS for software update";
        service.reset();
        return true;
    }
    ORVO_TRACE_DEBUG(lcOrvoDevice) << "devicePlugin for software update";
    QString id;
    service->readDeviceId(id);
    QString uuid;
    m_currentClient->getUUID(uuid);
    // A mismatch, or a client without a uuid, returns false, and onDevicePlugin then retires the
    // waiting client and connects the new device.
    if (uuid.isEmpty() || uuid != id)
        return false;
    // Only a client that owns its service, such as one built on OrvoDeviceImpl, can be given the
    // new service.
    auto *owner = dynamic_cast<OrvoDeviceServiceOwner *>(m_currentClient.get());
    if (owner == nullptr) {
        ORVO_TRACE_CRITICAL(lcOrvoDevice) << "the waiting client cannot take its device service back";
        service.reset();
        return true;
    }
    owner->setDeviceService(std::move(service));
    const int state = m_currentClient->getState();
    // The interrupted total update or factory restore starts again on the new service; other
    // surviving states only get the service back.
    if (state == kTotalUpdateState) {
        ORVO_TRACE_DEBUG(lcOrvoDevice) << "updateTotal";
        m_currentClient->updateTotal(QString(), QString());
    } else if (state == kFactoryRestoreState) {
        m_currentClient->restoreFactory(QString());
    }
    return true;
}

std::unique_ptr<OrvoClient> OrvoDeviceManager::makeClient(std::unique_ptr<OrvoDeviceService> service)
{
    const OrvoDeviceInfo::Factory factory = service->deviceInfo()->factory;
    // A model registered without a factory gets no client, and its service is freed on return.
    if (!factory) {
        ORVO_TRACE_WARNING(lcOrvoDevice) << "no client class for the model" << service->deviceInfo()->modelName;
        return nullptr;
    }
    return factory(std::move(service));
}

bool OrvoDeviceManager::refusedAfterUnplug(OrvoClient &client)
{
    // The guard applies only after an unplug, and only while fewer than or exactly
    // kReplugGuardSeconds have passed since it; the unsigned difference covers clock wrap.
    if (!m_unplugged || quint32(m_seconds() - m_lastUnplugTime) > kReplugGuardSeconds)
        return false;
    QString model;
    client.getName(model);
    if (!kReplugGuardedModels.contains(model))
        return false;
    // The refused client is destroyed by the caller on return, freeing its service.
    qCDebug(lcOrvoDevice) << "plugin device in 5 seconds , do not connect the device";
    return true;
}

void OrvoDeviceManager::onDeviceUnplug()
{
    // A client in a restart-surviving state expects its device to vanish, so the unplug is
    // ignored.
    if (!m_currentClient || survivesRestart(m_currentClient->getState()))
        return;
    m_unplugged = true;
    // This stamp is what refusedAfterUnplug measures from.
    m_lastUnplugTime = m_seconds();
    m_listeners.broadcast(&OrvoDeviceManagerListener::onDeviceDisconnected, m_currentClient.get());
    retireCurrentClient();
}

void OrvoDeviceManager::endOverdueRestart()
{
    // The client decides whether its restart is overdue; if it is, it leaves like an unplug, but
    // without stamping the re-plug guard.
    if (!m_currentClient || !m_currentClient->endOverdueRestart())
        return;
    m_listeners.broadcast(&OrvoDeviceManagerListener::onDeviceDisconnected, m_currentClient.get());
    retireCurrentClient();
}

void OrvoDeviceManager::onDeviceChanged()
{
    m_listeners.broadcast(&OrvoDeviceManagerListener::onDeviceChanged, m_currentClient.get());
}

OrvoDeviceDetectorHost::AttachedClient OrvoDeviceManager::attachedClient()
{
    // With no client, an empty AttachedClient tells the detector that nothing is attached.
    if (!m_currentClient)
        return {};
    return {m_currentClient.get(), m_currentClient->getState(), m_currentClient->deviceServiceType()};
}

QString OrvoDeviceManager::attachedClientUuid()
{
    QString uuid;
    if (m_currentClient)
        m_currentClient->getUUID(uuid);
    return uuid;
}

void OrvoDeviceManager::onClientActionDone(OrvoClient *client, int action)
{
    // A retired client that finishes its last action is no news about the attached device.
    if (client == m_currentClient.get())
        notifyActionDone(action);
}

void OrvoDeviceManager::retireCurrentClient()
{
    if (!m_currentClient)
        return;
    // Retired clients with nothing underway are freed before the new one is added. The client
    // being retired is kept even when idle, until the next retirement prunes the list.
    std::erase_if(m_retiredClients, [](const std::unique_ptr<OrvoClient> &client) { return !actionUnderway(*client); });
    m_retiredClients.push_back(std::move(m_currentClient));
}

void OrvoDeviceManager::connectClient(std::unique_ptr<OrvoClient> client, const char *message,
                                      std::source_location caller)
{
    // A null client leaves no current client, and nothing is broadcast.
    m_currentClient = std::move(client);
    if (!m_currentClient)
        return;
    // The caller's source location is passed to the trace, so the log points at start or
    // onDevicePlugin rather than here.
    ORVO_TRACE_DEBUG_AT(lcOrvoDevice, caller) << message;
    m_listeners.broadcast(&OrvoDeviceManagerListener::onDeviceConnected, m_currentClient.get());
}
