#include "../devices/psf15/Kavel40Emulator.h"
#include "AppTestSupport.h"
#include "DeviceDbTree.h"
#include "FixtureZip.h"
#include "GalFolderBuilder.h"
#include "Kavel40SampleRide.h"
#include "Kavel50Drive.h"
#include "OrvoDriveSwap.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "app/OrvoClientWrapper.h"
#include "app/OrvoPython.h"
#include "app/PythonCppBridge.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "device/OrvoVirtualDeviceWaits.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

using namespace AppTest;

namespace {

// Actions that fail, or seemed to, for a reason of their own, each as its client runs it.
enum class Action {
    // "Delete every ride" of a Kavel40 that went right after it was opened.
    Kavel40EveryRideOfAGoneDevice,
    // "Upload package" of a Kavel21 that holds no ride.
    Kavel21PackageWithoutRides,
    // "Upload package" of a Kavel50 whose ride database is damaged.
    Kavel50PackageOfADamagedDatabase,
    // A share import to a Kavel40 of a route file without its route.
    Kavel40RouteFileWithoutItsRoute,
    // A Kavel50 deletion of every ride, whose drive goes once the last of them went, before
    // the closing sweep of files earlier deletions left.
    Kavel50RidesGoneBeforeTheSweep,
};

struct ReasonCase
{
    const char *name;
    Action action;
    // Words of the reason that name the action's own fault; null for an action whose every
    // item reached the device, which does not fail.
    const char *reason;
};

const ReasonCase kCases[] = {
    {"Kavel40EveryRideOfAGoneDevice", Action::Kavel40EveryRideOfAGoneDevice, "could not be read from its flash"},
    {"Kavel21PackageWithoutRides", Action::Kavel21PackageWithoutRides, "holds no ride"},
    {"Kavel50PackageOfADamagedDatabase", Action::Kavel50PackageOfADamagedDatabase, "ride database"},
    {"Kavel40RouteFileWithoutItsRoute", Action::Kavel40RouteFileWithoutItsRoute, "no route (<rte>)"},
    {"Kavel50RidesGoneBeforeTheSweep", Action::Kavel50RidesGoneBeforeTheSweep, nullptr},
};

// A shared route of the second dialect with its track and no route.
const QByteArray kRouteWithoutRte = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<gpx creator=\"tarvex\" version=\"2.2.0.3\"><metadata><name>Loop</name></metadata>"
                                    "<trk><trkseg><trkpt lat=\"35.6\" lon=\"139.6\"><ele>10</ele></trkpt>"
                                    "<trkpt lat=\"35.61\" lon=\"139.6\"><ele>40</ele></trkpt></trkseg></trk></gpx>\n";

constexpr int kRides = 3;

class OrvoActionReasonTest : public ::testing::TestWithParam<ReasonCase>
{
protected:
    void SetUp() override
    {
        startPython();
        // The web application's loop stays out of the waits, as in the other device suites.
        pythonBridge()->stopScheduler();
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        OrvoClient::setDeviceScripts(pythonBridge());
    }

    void TearDown() override
    {
        OrvoClient::setDeviceScripts(nullptr);
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
        QTimer::singleShot(0, pythonBridge(), &PythonCppBridge::slotDoSchedule);
    }

    // A drive client of the row at the mount point, opened.
    template<typename Client>
    std::unique_ptr<OrvoClient> driveClient(const OrvoDeviceInfo &row, const QString &deviceFile)
    {
        auto client = std::make_unique<Client>();
        client->setDeviceService(std::make_unique<OrvoFSDeviceService>(m_root, row, m_root + deviceFile));
        m_platform->plugDrive(m_root, QStringLiteral("TARVEX  ") + row.modelName);
        return client;
    }

    std::unique_ptr<OrvoClient> kavel50(int rides)
    {
        const Kavel50Drive drive(m_root);
        EXPECT_TRUE(drive.writeIdentity({}) &&
                    drive.database().writeRides(DeviceDbTree::sampleRides(rides, 3600), drive.traceLogDir()));
        auto client = driveClient<OrvoKavel50CR>(
            {QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}},
            QStringLiteral("/device.ini"));
        EXPECT_TRUE(static_cast<OrvoKavel50CR *>(client.get())->initial());
        return client;
    }

    // Waits for the action the client runs on its worker to end; its answer.
    static bool ended(OrvoClient &client)
    {
        return QTest::qWaitFor([&client] { return !client.isBusy(); }, OrvoTest::kPatienceMs) && !client.error();
    }

    // A Kavel50 deletion of every ride whose drive is pulled right after its check n.
    bool deleteEveryRidePulledAfter(int n, int &checks)
    {
        std::unique_ptr<OrvoClient> client = kavel50(kRides);
        QVector<OrvoClientData> rides;
        client->getTracks(rides);
        EXPECT_EQ(rides.size(), kRides);
        QVector<int> ids;
        for (const OrvoClientData &ride : std::as_const(rides))
            ids << ride.id;
        bool answered = false;
        {
            const OrvoTest::DriveSwap swap(m_root, m_away, QString(), OrvoTest::DriveSwap::At::Check, n);
            answered = client->deleteTracks(ids);
            checks = swap.count(OrvoTest::DriveSwap::At::Check);
        }
        m_outcome = m_wrapper.getOutcome(client.get());
        m_platform->unplugDrive(m_root);
        QDir(m_root).removeRecursively();
        QDir(m_away).removeRecursively();
        return answered;
    }

    // Runs the row's action; its answer, with its outcome in m_outcome.
    bool run(Action action)
    {
        switch (action) {
        case Action::Kavel40EveryRideOfAGoneDevice: {
            PsfImage15Builder builder;
            Kavel40SampleRide::addRide(builder, Kavel40SampleRide::segment(), {{"eng", "Morning"}});
            const auto device = Kavel40::makeDevice(builder.build().bytes);
            const std::unique_ptr<OrvoPSFDevice> client = Kavel40::makeClient(device);
            EXPECT_TRUE(client->initial());
            device->unplug();
            const bool answered = client->deleteEveryRide() && ended(*client);
            m_outcome = m_wrapper.getOutcome(client.get());
            return answered;
        }
        case Action::Kavel21PackageWithoutRides: {
            GalFolderBuilder::DeviceIni ini;
            EXPECT_TRUE(GalFolderBuilder(m_root).setDeviceIni(ini));
            const std::unique_ptr<OrvoClient> client = driveClient<OrvoGalDevice>(
                {QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}},
                QStringLiteral("/device.ini"));
            EXPECT_TRUE(static_cast<OrvoGalDevice *>(client.get())->loadDeviceInfo());
            const bool answered = client->makeUploadZip() && ended(*client);
            m_outcome = m_wrapper.getOutcome(client.get());
            return answered;
        }
        case Action::Kavel50PackageOfADamagedDatabase: {
            const std::unique_ptr<OrvoClient> client = kavel50(1);
            EXPECT_TRUE(OrvoTest::writeFile(m_root + QLatin1String(Kavel50Drive::kSharePath) +
                                                QStringLiteral("/data/route/route.dat"),
                                            QByteArray(4096, 'x')));
            const bool answered = client->makeUploadZip() && ended(*client);
            m_outcome = m_wrapper.getOutcome(client.get());
            return answered;
        }
        case Action::Kavel40RouteFileWithoutItsRoute: {
            const auto device = Kavel40::makeDevice(PsfImage15Builder().build().bytes);
            const std::unique_ptr<OrvoPSFDevice> client = Kavel40::makeClient(device);
            EXPECT_TRUE(client->initial());
            const QString package = m_dir.filePath(QStringLiteral("share.zip"));
            EXPECT_TRUE(OrvoTest::writeFile(package, FixtureZip::storedArchive({{"Loop.krm", kRouteWithoutRte}})));
            const bool answered = client->newSetShareData(package);
            m_outcome = m_wrapper.getOutcome(client.get());
            return answered;
        }
        case Action::Kavel50RidesGoneBeforeTheSweep: {
            // The closing sweep's check is the deletion's last: the drive goes right before it.
            int checks = 0;
            EXPECT_TRUE(deleteEveryRidePulledAfter(std::numeric_limits<int>::max(), checks));
            return deleteEveryRidePulledAfter(checks - 1, checks);
        }
        }
        return false;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    const QString m_root = m_dir.filePath(QStringLiteral("drive"));
    const QString m_away = m_dir.filePath(QStringLiteral("drive.pulled"));
    OrvoVirtualDeviceWaits m_waits{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoClientWrapper m_wrapper;
    QVariantList m_outcome;
};

} // namespace

// A failed action names its own fault, not another's or none; one whose every item reached
// the device does not read as failed.
TEST_P(OrvoActionReasonTest, AnActionEndsWithItsOwnReason)
{
    const ReasonCase &c = GetParam();
    const bool answered = run(c.action);
    const bool flagged = m_outcome.value(0).toBool();
    const QString reason = m_outcome.value(1).toString();
    const std::string said =
        (reason + QStringLiteral(" | ") + m_outcome.value(2).toStringList().join(QStringLiteral(" | "))).toStdString();
    if (c.reason == nullptr) {
        EXPECT_TRUE(answered) << said;
        EXPECT_FALSE(flagged) << said;
        return;
    }
    EXPECT_FALSE(answered);
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << said;
}

INSTANTIATE_TEST_SUITE_P(All, OrvoActionReasonTest, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });
