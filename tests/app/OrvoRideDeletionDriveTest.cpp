/*
 * Runs one parameterized test over every pairing of drive family, drive change and follow-up
 * deletion call. The fixture writes a drive of two rides, plugs it into an emulated platform and
 * builds the family's client, which a hook makes the page wrapper's current client. The test
 * deletes one ride through the wrapper, then moves the drive folder away and, depending on the
 * case, writes another drive, an empty folder or nothing in its place. It snapshots what is
 * mounted, makes the second deletion and checks that the call answers false, sets the error flag
 * and leaves the snapshot as it was. SetUp installs the hooks before any client exists, and
 * TearDown clears them in reverse order.
 */
#include "GalFolderBuilder.h"
#include "Kavel50Drive.h"
#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestGate.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "app/OrvoClientWrapper.h"
#include "app/OrvoControllerHooks.h"
#include "device/OrvoDeviceInfo.h"
#include "device/OrvoFSDeviceService.h"
#include "device/OrvoPlatform.h"
#include "devices/fs/OrvoKavel50CR.h"
#include "devices/gal/OrvoGalDevice.h"
#include "emulator/OrvoEmulatedPlatform.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two drive families, each with a drive of two rides. Every deletion of a ride removes a
// file of the drive, so the drive's files tell what a deletion did.
enum class Family { Kavel50, Kavel21 };

// What became of the drive between the page's first deletion and its next.
enum class Between {
    // Another device of the model is mounted in its place, holding the same rides.
    Replaced,
    // The mount point stays as an empty folder.
    PulledLeavingAnEmptyFolder,
    // Nothing at all is left at the mount point; the last check of the test expects the root
    // folder to be gone only in this case.
    Pulled,
};

// The next deletion, through the page's calls.
enum class Next { ChosenRide, EveryRide, EveryRideOnTheWorker };

// One test parameter; name becomes the gtest case name, so allCases builds it from letters, digits
// and underscores only.
struct DeletionCase
{
    std::string name;
    Family family;
    Between between;
    Next next;
};

// Found by gtest through argument-dependent lookup, so a failing case prints its name rather than
// raw bytes.
void PrintTo(const DeletionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds the cross product of the three tables, 2 × 3 × 3 = 18 cases, each named from family,
// fault and next call joined by underscores, e.g. Kavel50_replaced_then_chosen_ride.
std::vector<DeletionCase> allCases()
{
    const std::pair<const char *, Family> families[] = {{"Kavel50", Family::Kavel50}, {"Kavel21", Family::Kavel21}};
    const std::pair<const char *, Between> faults[] = {{"replaced", Between::Replaced},
                                                       {"pulled_leaving_a_folder", Between::PulledLeavingAnEmptyFolder},
                                                       {"pulled", Between::Pulled}};
    const std::pair<const char *, Next> nexts[] = {{"chosen_ride", Next::ChosenRide},
                                                   {"every_ride", Next::EveryRide},
                                                   {"every_ride_on_the_worker", Next::EveryRideOnTheWorker}};
    std::vector<DeletionCase> cases;
    cases.reserve(std::size(families) * std::size(faults) * std::size(nexts));
    for (const auto &[familyName, family] : families) {
        for (const auto &[faultName, fault] : faults) {
            for (const auto &[nextName, next] : nexts)
                cases.push_back({std::string(familyName) + "_" + faultName + "_then_" + nextName, family, fault, next});
        }
    }
    return cases;
}

OrvoDeviceInfo kavel50Row()
{
    return {QStringLiteral("0901"), QStringLiteral("Kavel50"), QStringLiteral("Tarvex"), {}};
}

OrvoDeviceInfo kavel21Row()
{
    return {QStringLiteral("1207"), QStringLiteral("Kavel21"), QStringLiteral("TARVEX"), {}};
}

// A drive of the family at root whose device file names the id.
bool writeDrive(Family family, const QString &root, const QString &id)
{
    // The Kavel50 drive gets an identity carrying the id, then its sample data and
    // writeRideFollowing; the && chain stops at the first failed write and answers false.
    if (family == Family::Kavel50) {
        const Kavel50Drive drive(root);
        Kavel50Drive::Identity identity;
        identity.uuid = id;
        return drive.writeIdentity(identity) && drive.writeSampleData() && drive.writeRideFollowing(40);
    }
    // The Kavel21 drive is a device.ini carrying the id plus two .gal activities with distinct
    // file names and start times, which the test expects to read back as two rides.
    const GalFolderBuilder drive(root);
    GalFolderBuilder::DeviceIni ini;
    ini.uuid = id;
    return drive.setDeviceIni(ini) &&
           drive.addActivity({.fileName = QStringLiteral("240131120000.gal"),
                              .name = "Morning",
                              .start = 1706702400,
                              .end = 1706706000,
                              .distance = 30500,
                              .points = {{1706702400, 35681236, 139767125, 40, 120, 80}}}) &&
           drive.addActivity({.fileName = QStringLiteral("240201080000.gal"),
                              .name = "Morning",
                              .start = 1706774400,
                              .end = 1706774600,
                              .distance = 1200,
                              .points = {{1706774400, 35681236, 139767125, 40, 120, 80}}});
}

class OrvoRideDeletionDriveTest : public ::testing::TestWithParam<DeletionCase>
{
protected:
    // The factory lambda holds its own copy of the shared pointer, so every call hands out the
    // platform the fixture plugs drives into; the client hook reads m_client only when called, so
    // it sees the client plug() sets later.
    void SetUp() override
    {
        OrvoDeviceWaits::install(&m_waits);
        OrvoPlatform::setImplementationFactory([platform = m_platform] { return platform; });
        OrvoControllerHooks::setCurrentClientHook([this] { return m_client.get(); });
    }

    void TearDown() override
    {
        // Hooks are cleared in the reverse order of SetUp, while the members the lambdas refer to
        // still exist.
        OrvoControllerHooks::setCurrentClientHook({});
        OrvoPlatform::setImplementationFactory({});
        OrvoDeviceWaits::install(nullptr);
    }

    // An ASSERT_* in this helper fails the test but returns only from the helper, not from the
    // test body.
    void plug(Family family)
    {
        ASSERT_TRUE(writeDrive(family, m_root, QStringLiteral("0901A1B2C3D4E5F6")));
        // Each family gets its own vendor string for the emulated mount and its own device row for
        // the service.
        const QString maker =
            family == Family::Kavel50 ? QStringLiteral("Tarvex  Kavel50") : QStringLiteral("TARVEXKavel21");
        m_platform->plugDrive(m_root, maker);
        auto service = std::make_unique<OrvoFSDeviceService>(
            m_root, family == Family::Kavel50 ? kavel50Row() : kavel21Row(), m_root + QStringLiteral("/device.ini"));
        // Kavel50 clients come up through initial(), Kavel21 clients through loadDeviceInfo(); if
        // either fails, m_client stays unset.
        if (family == Family::Kavel50) {
            auto client = std::make_unique<OrvoKavel50CR>();
            client->setDeviceService(std::move(service));
            ASSERT_TRUE(client->initial());
            m_client = std::move(client);
        } else {
            auto client = std::make_unique<OrvoGalDevice>();
            client->setDeviceService(std::move(service));
            ASSERT_TRUE(client->loadDeviceInfo());
            m_client = std::move(client);
        }
        // The page's client: the current one.
        ASSERT_EQ(m_wrapper.new_OrvoClient(), m_client.get());
    }

    // Renaming the root to a sibling takes the first drive's files away from the mount point, so
    // later checks see only what is now at m_root.
    void befall(Between between)
    {
        const QString away = m_dir.filePath(QStringLiteral("away"));
        ASSERT_TRUE(QDir().rename(m_root, away));
        if (between == Between::Replaced) {
            // The replacement holds the same rides under an id other than the one plug() wrote.
            ASSERT_TRUE(writeDrive(GetParam().family, m_root, QStringLiteral("0901FFFFFFFFFFFF")));
        }
        if (between == Between::PulledLeavingAnEmptyFolder) {
            ASSERT_TRUE(QDir().mkpath(m_root));
        }
    }

    // Makes the second deletion through one of three paths and answers whether that path reported
    // success.
    bool deleteNext(Next next, const QString &identity)
    {
        switch (next) {
        case Next::ChosenRide:
            return m_wrapper.deleteHistory(m_client.get(), {identity});
        case Next::EveryRide:
            return m_wrapper.deleteData(m_client.get(), QStringLiteral("history"));
        // This path only starts the deletion; it counts as success only if the client stops being
        // busy within kPatienceMs and then has no error set.
        case Next::EveryRideOnTheWorker:
            return m_client->deleteEveryRide() &&
                   QTest::qWaitFor([this] { return !m_client->isBusy(); }, OrvoTest::kPatienceMs) && !m_client->error();
        }
        // Reached only for a value outside the enum.
        return false;
    }

    // The client's current rides, as getTracks fills them.
    QVector<OrvoClientData> rides()
    {
        QVector<OrvoClientData> items;
        m_client->getTracks(items);
        return items;
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::OutputDir m_dir;
    // Members are initialised in declaration order, and m_root reads m_dir, so m_dir has to stay
    // above it.
    const QString m_root = m_dir.filePath(QStringLiteral("drive"));
    OrvoTest::HookedDeviceWaits m_waits;
    // Held by shared pointer so the factory lambda in SetUp can keep its own reference to the same
    // platform.
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    std::unique_ptr<OrvoClient> m_client;
    OrvoClientWrapper m_wrapper;
};

} // namespace

// The page deletes a ride; then its drive is replaced or pulled; the next deletion answers false
// with the error flag and leaves whatever is mounted there as it was.
TEST_P(OrvoRideDeletionDriveTest, DeletionAfterTheDriveChangedAnswersFalseAndDeletesNothing)
{
    const DeletionCase &c = GetParam();
    plug(c.family);
    const QVector<OrvoClientData> before = rides();
    ASSERT_EQ(before.size(), 2);
    // The first deletion has to succeed on the original drive, so a later false comes from the
    // change and not from the setup.
    ASSERT_TRUE(m_wrapper.deleteHistory(m_client.get(), {before.at(0).identity()}));
    ASSERT_FALSE(m_wrapper.getError(m_client.get()));
    ASSERT_EQ(rides().size(), 1);

    befall(c.between);
    // Taken after the change and before the second deletion, so equality afterwards shows the
    // deletion touched nothing that is now mounted, whatever that is.
    const QMap<QString, QByteArray> mounted = OrvoTest::filesUnder(m_root);
    // before.at(1) is the ride the first deletion left; the chosen-ride path asks for it by
    // identity.
    EXPECT_FALSE(deleteNext(c.next, before.at(1).identity())) << "a deletion on a drive the device left";
    EXPECT_TRUE(m_wrapper.getError(m_client.get()));
    EXPECT_TRUE(OrvoTest::filesUnder(m_root) == mounted) << "a file of what is mounted now changed or went";
    // The folder exists afterwards only in the replaced and empty-folder cases, so the deletion
    // neither removed it nor recreated a pulled one.
    EXPECT_EQ(QDir(m_root).exists(), c.between != Between::Pulled);
}

// The name generator gives each instantiation the name of its DeletionCase.
INSTANTIATE_TEST_SUITE_P(All, OrvoRideDeletionDriveTest, ::testing::ValuesIn(allCases()),
                         [](const auto &i) { return i.param.name; });
