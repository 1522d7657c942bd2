/*
 * Answers the identity, version and capability queries of a Kavel50-based device through a GAL
 * client made by the inner device factory. initial() creates that client, hands it this device's
 * service through its service-user interface, keeps it, and only then runs the Kavel50
 * initialisation. setDeviceService passes each later service on to the same client. Until
 * initial() succeeds both members stay empty, so queries with a bool result return false and those
 * returning text fall back to the Kavel50.
 */
#include "devices/fs/OrvoKavel60.h"

#include "device/OrvoDeviceServiceUser.h"
#include "device/OrvoInnerDeviceFactory.h"
#include "devices/fs/OrvoFsDeviceLogging.h"
#include "env/OrvoFunctionTrace.h"

OrvoKavel60::OrvoKavel60() = default;

OrvoKavel60::~OrvoKavel60()
{
    // The inner client goes before the service it uses.
    m_innerUser = nullptr;
    m_inner.reset();
}

bool OrvoKavel60::initial()
{
    OrvoFunctionTrace trace;
    std::unique_ptr<OrvoClient> inner = OrvoInnerDeviceFactory::makeGalDevice();
    // The client must also implement OrvoDeviceServiceUser. Otherwise the cast yields null and
    // nothing is kept: the local unique_ptr deletes the client when initial() returns false.
    auto *user = dynamic_cast<OrvoDeviceServiceUser *>(inner.get());
    if (user == nullptr) {
        ORVO_TRACE_CRITICAL(lcOrvoFsDevice) << "no GAL client to read the identity from";
        return false;
    }
    // The client receives the current service before it is stored, so a stored client has always
    // been given one.
    user->useDeviceService(deviceService());
    m_inner = std::move(inner);
    m_innerUser = user;
    // The inner client is already in place here, so any overridden getter that the base
    // initialisation calls answers from the client.
    return OrvoKavel50::initial();
}

void OrvoKavel60::setDeviceService(std::unique_ptr<OrvoDeviceService> service)
{
    OrvoDeviceImpl::setDeviceService(std::move(service));
    // Before initial() there is no client to tell; initial() itself hands over whichever service
    // is current at that point.
    if (m_innerUser != nullptr)
        m_innerUser->useDeviceService(deviceService());
}

bool OrvoKavel60::getDrive(QString &drive)
{
    // Short-circuits to false before initial() and leaves drive untouched; the other getters below
    // work the same way.
    return m_inner && m_inner->getDrive(drive);
}

bool OrvoKavel60::getUUID(QString &uuid)
{
    return m_inner && m_inner->getUUID(uuid);
}

bool OrvoKavel60::getOS(QString &version)
{
    return m_inner && m_inner->getOS(version);
}

bool OrvoKavel60::getBootloader(QString &version)
{
    return m_inner && m_inner->getBootloader(version);
}

bool OrvoKavel60::getTotal(QString &version)
{
    return m_inner && m_inner->getTotal(version);
}

bool OrvoKavel60::getLaunchsec(QString &version)
{
    return m_inner && m_inner->getLaunchsec(version);
}

QString OrvoKavel60::getMinOrvoVer()
{
    return m_inner ? m_inner->getMinOrvoVer() : OrvoKavel50::getMinOrvoVer();
}

bool OrvoKavel60::getName(QString &model)
{
    return m_inner && m_inner->getName(model);
}

QString OrvoKavel60::getCapability()
{
    return m_inner ? m_inner->getCapability() : OrvoKavel50::getCapability();
}

QStringList OrvoKavel60::updateComponents()
{
    // Each call builds the base list afresh and appends map data at its end.
    return OrvoKavel50::updateComponents() << OrvoUpdateComponent::kMapData;
}

OrvoImageMetaInfo OrvoKavel60::getImageMetaInfo(const QString &file)
{
    return m_inner ? m_inner->getImageMetaInfo(file) : OrvoKavel50::getImageMetaInfo(file);
}
