/*
 * Tests how the device event detector turns raw device-change codes into plug, unplug and changed
 * calls on its listeners. A fixture builds the detector with a FakeHost (which reports the
 * attached client and lists file-system volumes), a ManualSource that emits codes on demand, and a
 * clock lambda returning m_now, so debounce timing is under test control. SCSI devices are plugged
 * into an emulated platform installed through the platform factory, and open handles on them are
 * counted to check that services no listener kept are freed. Parameterised tables cover node
 * changes and removals for each kind of attached client and state.
 */
#include "DeviceTestDevices.h"
#include "OrvoMessageCapture.h"
#include "OrvoTestSupport.h"

#include "device/OrvoDeviceDetectorHost.h"
#include "device/OrvoDeviceDetectorListener.h"
#include "device/OrvoDeviceEvent.h"
#include "device/OrvoDeviceEventDetector.h"
#include "device/OrvoPlatform.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <gtest/gtest.h>

using namespace DeviceTest;

namespace {

// kClient is only used as the attached client's identity, so any non-null address serves.
const OrvoDeviceInfo kKavel40{QStringLiteral("1105"), QStringLiteral("Kavel40"), QStringLiteral("KOSMIR"), {}};
const QString kFirstId = QStringLiteral("1105000000000001");
const QString kSecondId = QStringLiteral("1105000000000002");
const void *const kClient = &kKavel40;

// A file-system service as the manager lists them; counts the ones alive.
class CountedService : public OrvoDeviceService
{
public:
    // Counts itself alive in m_alive for as long as it exists, so a test can tell which listed
    // services were freed.
    CountedService(const QString &id, int &alive)
        : m_id(id)
        , m_alive(alive)
    {
        ++m_alive;
    }
    ~CountedService() override { --m_alive; }

    bool readDeviceId(QString &id) override
    {
        id = m_id;
        // An empty id counts as no id.
        return !id.isEmpty();
    }
    OrvoDeviceInfo *deviceInfo() override { return &m_info; }
    int serviceType() const override { return FileSystemService; }

private:
    QString m_id;
    int &m_alive;
    OrvoDeviceInfo m_info = kKavel40;
};

class FakeHost : public OrvoDeviceDetectorHost
{
public:
    AttachedClient attachedClient() override { return attached; }
    QString attachedClientUuid() override { return uuid; }
    QVector<OrvoDeviceInfo> deviceTypes() const override { return types; }
    // Each call is counted and builds one CountedService per entry of volumeIds, in that order.
    OrvoPlatformInterface::DeviceServices listDeviceServices() override
    {
        ++listCalls;
        OrvoPlatformInterface::DeviceServices services;
        for (const QString &id : std::as_const(volumeIds))
            services.push_back(std::make_unique<CountedService>(id, aliveServices));
        return services;
    }

    AttachedClient attached;
    QString uuid;
    QVector<OrvoDeviceInfo> types{kKavel40};
    QStringList volumeIds;
    int listCalls = 0;
    int aliveServices = 0;
};

class ManualSource : public OrvoDeviceEventSource
{
public:
    bool start() override { return true; }
    // Emits the code as if the platform had reported it.
    void send(quint32 deviceEvent) { emit DeviceChange(deviceEvent); }
};

class RecordingListener : public OrvoDeviceDetectorListener
{
public:
    // A null service means an earlier listener has already moved it out. When keep is set, this
    // listener takes ownership, which leaves the pointer null for any listener called after it.
    void onDevicePlugin(std::unique_ptr<OrvoDeviceService> &service) override
    {
        QString id;
        if (service)
            service->readDeviceId(id);
        calls.append(service ? QStringLiteral("plug ") + id : QStringLiteral("plug nothing"));
        if (keep)
            kept.push_back(std::move(service));
    }
    void onDeviceUnplug() override { calls.append(QStringLiteral("unplug")); }
    void onDeviceChanged() override { calls.append(QStringLiteral("changed")); }

    QStringList calls;
    bool keep = false;
    OrvoPlatformInterface::DeviceServices kept;
};

class OrvoDeviceEventDetectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto platform = m_platform;
        // The lambda captures a copy of the shared pointer, so every platform the code creates
        // during the test is this same emulated one.
        OrvoPlatform::setImplementationFactory([platform] { return platform; });
        auto source = std::make_unique<ManualSource>();
        // The detector owns the source; only a raw pointer is kept to send codes through it.
        m_source = source.get();
        m_detector = std::make_unique<OrvoDeviceEventDetector>(m_host, std::move(source), [this] { return m_now; });
        m_detector->addListener(&m_listener);
        // The listener is registered before start(), so no event can reach the detector before it
        // is listening.
        ASSERT_TRUE(m_detector->start());
    }

    // Clears the factory so later tests do not get this test's platform.
    void TearDown() override { OrvoPlatform::setImplementationFactory({}); }

    void attachScsi(const QString &id)
    {
        auto device = makeDevice(identity("KOSMIR", id.toLatin1()));
        m_platform->plugScsiDevice(device);
        m_devices.append(device);
    }

    // The braces fill the client, state and service type in that order; the uuid is what the host
    // reports as the attached client's id.
    void attachClient(int serviceType, int state, const QString &uuid = QString())
    {
        m_host.attached = {kClient, state, serviceType};
        m_host.uuid = uuid;
    }

    void send(OrvoDeviceEvent event) { m_source->send(static_cast<quint32>(event)); }

    int openHandles() const
    {
        int open = 0;
        for (const auto &device : m_devices)
            open += device->openHandleCount();
        return open;
    }

    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    QVector<std::shared_ptr<OrvoEmulatedFlashDevice>> m_devices;
    FakeHost m_host;
    ManualSource *m_source = nullptr;
    RecordingListener m_listener;
    // Declared after the host, source pointer and listener, so it is destroyed before the objects
    // it uses.
    std::unique_ptr<OrvoDeviceEventDetector> m_detector;
    // The start time is far from zero, so the first event is not inside a debounce window.
    quint32 m_now = 100000;
};

enum class Client { None, FileSystem, Scsi, WithoutService };

struct NodeCase
{
    const char *name;
    Client client;
    int state;
    QString uuid;
    QStringList scsiIds;
    QStringList expected;
    bool ignored;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const NodeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The rows show that only the first SCSI device is offered. A file-system client is ignored in
// states 0, 2 and 4 but offered the device in state 1. A SCSI client is unplugged when no device
// carries its uuid. A service type of -1 is treated like a SCSI client.
const NodeCase kNodeCases[] = {
    {"NoClientPlugsOnlyTheFirstOfTwoDevices", Client::None, -1, {}, {kFirstId, kSecondId}, {"plug " + kFirstId}, false},
    {"NoClientNoDevice", Client::None, -1, {}, {}, {}, false},
    {"FileSystemClientIdleIgnores", Client::FileSystem, 0, {}, {kFirstId}, {}, true},
    {"FileSystemClientInAnActionIgnores", Client::FileSystem, 2, {}, {kFirstId}, {}, true},
    {"FileSystemClientRestartingForFormatIgnores", Client::FileSystem, 4, {}, {kFirstId}, {}, true},
    {"FileSystemClientUpdatingIsOfferedTheDevice", Client::FileSystem, 1, {}, {kFirstId}, {"plug " + kFirstId}, false},
    {"FileSystemClientRestoringFindsNothing", Client::FileSystem, 3, {}, {}, {}, false},
    {"ScsiClientItsDeviceStillThere", Client::Scsi, 0, kFirstId, {kFirstId}, {}, false},
    {"ScsiClientAnotherDeviceIsUnpluggedNotPlugged", Client::Scsi, 2, kSecondId, {kFirstId}, {"unplug"}, false},
    {"ScsiClientDeviceGone", Client::Scsi, 0, kFirstId, {}, {"unplug"}, false},
    {"ScsiClientUpdatingDeviceGone", Client::Scsi, 1, kFirstId, {}, {"unplug"}, false},
    {"ClientWithoutServiceCountsAsNotFileSystem", Client::WithoutService, 0, {}, {kFirstId}, {"unplug"}, false},
};

class OrvoNodeChangeTest : public OrvoDeviceEventDetectorTest, public ::testing::WithParamInterface<NodeCase>
{};

} // namespace

TEST_P(OrvoNodeChangeTest, DecidesByTheAttachedClientAndTheDevicesFound)
{
    const NodeCase &c = GetParam();
    for (const QString &id : c.scsiIds)
        attachScsi(id);
    switch (c.client) {
    case Client::None:
        break;
    case Client::FileSystem:
        attachClient(OrvoDeviceService::FileSystemService, c.state);
        break;
    case Client::Scsi:
        attachClient(OrvoDeviceService::ScsiPassThroughService, c.state, c.uuid);
        break;
    case Client::WithoutService:
        attachClient(-1, c.state);
        break;
    }
    // Capturing starts after setup, so only the node-change handling's messages are checked: an
    // ignored event logs "ignore event", a handled one logs its tick count.
    OrvoMessageCapture capture;
    send(OrvoDeviceEvent::NodesChanged);

    EXPECT_EQ(m_listener.calls, c.expected);
    EXPECT_EQ(capture.contains(QtDebugMsg, QStringLiteral("ignore event: device=")), c.ignored);
    EXPECT_EQ(capture.contains(QtDebugMsg, QStringLiteral("tickcount=")), !c.ignored);
    EXPECT_EQ(openHandles(), 0) << "services that no listener kept are freed";
    EXPECT_EQ(m_host.listCalls, 0) << "node changes look for SCSI devices only";
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvoNodeChangeTest, ::testing::ValuesIn(kNodeCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Only the first device is attached, so with no client the first node change plugs it and starts
// the debounce window.
TEST_F(OrvoDeviceEventDetectorTest, NodeChangesWithinTheDebounceAfterAPlugOrUnplugAreDropped)
{
    attachScsi(kFirstId);
    send(OrvoDeviceEvent::NodesChanged);
    ASSERT_EQ(m_listener.calls, QStringList({"plug " + kFirstId}));

    // The device is attached now; the manager's client serves it over SCSI under another id.
    attachClient(OrvoDeviceService::ScsiPassThroughService, 0, kSecondId);
    OrvoMessageCapture capture;
    // Exactly kDebounceMs later still counts as inside the window; the event is logged but not
    // acted on, and no device is opened.
    m_now += OrvoDeviceEventDetector::kDebounceMs;
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_EQ(m_listener.calls.size(), 1) << "1000 ms after the plug is still within the debounce";
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("tickcount=")));
    EXPECT_EQ(openHandles(), 0) << "a dropped event does not even search";

    // One millisecond later the event passes. The SCSI client's uuid is the second id, which
    // matches no device, so it is unplugged.
    m_now += 1;
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_EQ(m_listener.calls, QStringList({"plug " + kFirstId, "unplug"}));
}

TEST_F(OrvoDeviceEventDetectorTest, DebounceCountsFromTheLastEventPassedOnAcrossTheTickWrap)
{
    // A node change that passes nothing on does not restart the debounce.
    m_now = 0xFFFFFF00u;
    // No device and no client, so nothing is passed on, and the debounce is not started from this
    // time.
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_TRUE(m_listener.calls.isEmpty());
    attachScsi(kFirstId);
    // The plug happens at 0xFFFFFF0A.
    m_now += 10;
    send(OrvoDeviceEvent::NodesChanged);
    ASSERT_EQ(m_listener.calls.size(), 1);

    m_host.attached = {};
    // 0xFFFFFF0A + 1000 wraps past 2^32 to 0x2F2 (246 ms up to the wrap plus 754 after it), so
    // this is exactly at the debounce limit and must be dropped.
    m_now = 0x000002F2u; // 1000 ms after the plug, past the wrap
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_EQ(m_listener.calls.size(), 1);
    // One millisecond past the limit. With the client cleared, the still-attached device is
    // plugged again.
    m_now = 0x000002F3u;
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_EQ(m_listener.calls.size(), 2);
}

TEST_F(OrvoDeviceEventDetectorTest, ArrivalPlugsTheFirstVolumeOnlyWithoutAClient)
{
    m_host.volumeIds = {kFirstId, kSecondId};
    m_listener.keep = true;
    // Arrival lists the host's volumes and offers only the first one.
    send(OrvoDeviceEvent::Arrival);
    EXPECT_EQ(m_listener.calls, QStringList({"plug " + kFirstId}));
    EXPECT_EQ(m_host.aliveServices, 1) << "the second service is freed, the first is the listener's";

    // Arrivals are not debounced, but with a client attached they do nothing at all.
    attachClient(OrvoDeviceService::FileSystemService, 0, kFirstId);
    send(OrvoDeviceEvent::Arrival);
    EXPECT_EQ(m_listener.calls.size(), 1);
    // With a client attached, the arrival does not even list volumes, so listCalls stays at 1.
    EXPECT_EQ(m_host.listCalls, 1);
}

namespace {

struct RemovalCase
{
    const char *name;
    int serviceType;
    int state;
    QStringList volumeIds;
    bool unplugged;
};

void PrintTo(const RemovalCase &c, std::ostream *os)
{
    *os << c.name;
}

// The client's device id is always the first id. The rows show a file-system client in state 0 or
// 2 is unplugged when its id is not the first listed volume, including when another volume comes
// first. States 1 and 3 survive, and SCSI clients are never unplugged by a removal.
const RemovalCase kRemovalCases[] = {
    {"FileSystemDeviceGone", OrvoDeviceService::FileSystemService, 0, {}, true},
    {"AnotherDeviceIsFirstNow", OrvoDeviceService::FileSystemService, 2, {kSecondId, kFirstId}, true},
    {"UnrelatedVolumeGoneDeviceStays", OrvoDeviceService::FileSystemService, 0, {kFirstId}, false},
    {"UpdatingClientSurvives", OrvoDeviceService::FileSystemService, 1, {}, false},
    {"RestoringClientSurvives", OrvoDeviceService::FileSystemService, 3, {}, false},
    {"ScsiClientIgnoresVolumes", OrvoDeviceService::ScsiPassThroughService, 0, {}, false},
    {"ScsiClientInAnActionIgnoresVolumes", OrvoDeviceService::ScsiPassThroughService, 2, {}, false},
};

class OrvoRemovalTest : public OrvoDeviceEventDetectorTest, public ::testing::WithParamInterface<RemovalCase>
{};

} // namespace

TEST_P(OrvoRemovalTest, UnplugsOnlyAFileSystemClientWhoseDeviceIsGone)
{
    const RemovalCase &c = GetParam();
    attachClient(c.serviceType, c.state, kFirstId);
    m_host.volumeIds = c.volumeIds;
    OrvoMessageCapture capture;
    send(OrvoDeviceEvent::RemoveComplete);
    EXPECT_EQ(m_listener.calls, c.unplugged ? QStringList({"unplug"}) : QStringList());
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("DBT_DEVICEREMOVECOMPLETE")));
    // Every service listed for the comparison is freed afterwards.
    EXPECT_EQ(m_host.aliveServices, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvoRemovalTest, ::testing::ValuesIn(kRemovalCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(OrvoDeviceEventDetectorTest, RemovalWithoutClientAndUnknownCodesDoNothing)
{
    m_host.volumeIds = {kFirstId};
    attachScsi(kFirstId);
    OrvoMessageCapture capture;
    send(OrvoDeviceEvent::RemoveComplete);
    // The two codes are not handled: they cause no call and no DBT_ log message.
    m_source->send(0x8001);
    m_source->send(0x0018);
    EXPECT_TRUE(m_listener.calls.isEmpty());
    EXPECT_EQ(m_host.listCalls, 0);
    // Only the removal logs a DBT_ message; with no client it neither lists volumes nor calls a
    // listener.
    EXPECT_EQ(capture.count(QtDebugMsg, QStringLiteral("DBT_")), 1);
}

TEST_F(OrvoDeviceEventDetectorTest, FirstListenerTakesTheServiceTheNextOneSeesItTaken)
{
    RecordingListener second;
    m_detector->addListener(&second);
    // m_listener was already added in SetUp. Since it records only one call below, adding it again
    // does not register it twice, and it stays ahead of the second listener.
    m_detector->addListener(&m_listener);
    m_listener.keep = true;
    attachScsi(kFirstId);
    send(OrvoDeviceEvent::NodesChanged);
    EXPECT_EQ(m_listener.calls, QStringList({"plug " + kFirstId}));
    // The second listener is still called, but only after the first has taken the service.
    EXPECT_EQ(second.calls, QStringList({"plug nothing"}));
    EXPECT_EQ(openHandles(), 1) << "the kept service holds its device open";

    EXPECT_TRUE(m_detector->removeListener(&second));
    // Removing a listener that is no longer registered answers false.
    EXPECT_FALSE(m_detector->removeListener(&second));
    m_listener.kept.clear();
    // Dropping the kept service closes the device's handle.
    EXPECT_EQ(openHandles(), 0);
}

TEST(OrvoEmulatedDetector, PlatformSignalsReachTheDetectorItCreates)
{
    auto platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoPlatform::setImplementationFactory([platform] { return platform; });
    FakeHost host;
    RecordingListener listener;
    quint32 now = 50000;
    // The detector comes from the platform interface and reads its time from the local now.
    std::unique_ptr<OrvoDeviceDetector> detector = OrvoPlatform().createDeviceDetector(host, [&now] { return now; });
    ASSERT_NE(detector, nullptr);
    detector->addListener(&listener);
    detector->setVendorList({QStringLiteral("Tarvex")});

    auto early = makeDevice(identity("KOSMIR", kFirstId.toLatin1()));
    platform->plugScsiDevice(early);
    platform->unplugScsiDevice(early);
    // The detector is not started yet, so a plug and unplug made now must not reach the listener.
    EXPECT_TRUE(listener.calls.isEmpty()) << "nothing arrives before start";

    ASSERT_TRUE(detector->start());
    ASSERT_TRUE(detector->start()) << "a second start changes nothing";
    platform->plugScsiDevice(makeDevice(identity("KOSMIR", kSecondId.toLatin1())));
    // After two starts, one plug still produces exactly one call, so the second start adds no
    // second subscription.
    EXPECT_EQ(listener.calls, QStringList({"plug " + kSecondId})) << "one notice, one call";
    // Reset here because this test does not use the fixture's TearDown.
    OrvoPlatform::setImplementationFactory({});
}
