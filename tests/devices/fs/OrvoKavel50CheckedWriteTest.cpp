#include "Kavel50TestSupport.h"
#include "OrvoCheckedWriteRows.h"
#include "OrvoDriveSwap.h"
#include "OrvoHookedDeviceWaits.h"
#include "OrvoTestSupport.h"
#include "OrvoUserFolderScope.h"

#include "emulator/OrvoEmulatedPlatform.h"
#include "env/OrvoEnv.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Kavel50Test;

namespace {

// The client checks that its drive is still mounted before each write; another device mounted
// in its place right after such a check, before the write, gets nothing of the action: what the
// action writes then still reaches the drive it began on.
using Inputs = UpdateInputs;

struct CheckedCase
{
    const char *name;
    // A deletion of several items, each after its own check: one whose drive was replaced right
    // after its first check stops at the next, answers false and leaves the items it did not
    // reach.
    bool severalItems;
    std::function<bool(OrvoKavel50CR &, const Inputs &)> run;
    OrvoTest::CutLeaves leaves = OrvoTest::CutLeaves::ChangesOfTheAction;
};

const CheckedCase kCases[] = {
    // One ride of the drive: its row goes, and with it its files, and the sweep of the files
    // whose rows are gone runs over the drive's ride folder.
    {"ride deletion", false,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteTracks({in.lists.rides.first().id}); }},
    {"deletion of every listed ride", true,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteTracks(idsOf(in.lists.rides)); }},
    {"deleting every ride", true, [](OrvoKavel50CR &client, const Inputs &) { return client.deleteListedRides(); }},
    {"favourite deletion", true,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deletePOIs(idsOf(in.lists.pois)); }},
    {"route deletion", true,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteRoutes(idsOf(in.lists.routes)); }},
    {"workout deletion", true,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.deleteWorkouts(idsOf(in.lists.workouts)); }},
    {"profile save", false,
     [](OrvoKavel50CR &client, const Inputs &) {
         return client.saveProfile({{QStringLiteral("User Name"), QStringLiteral("kenji")}});
     }},
    {"share import", false, [](OrvoKavel50CR &client, const Inputs &in) { return client.setShareData(in.share); }},
    {"firmware staging", false,
     [](OrvoKavel50CR &client, const Inputs &in) { return client._updateTotal(in.firmware, QString()); },
     OrvoTest::CutLeaves::Nothing},
    {"LaunchSec package", false,
     [](OrvoKavel50CR &client, const Inputs &in) { return client.updateLaunchsec(in.launchSec); }},
    {"application", false, [](OrvoKavel50CR &client, const Inputs &in) { return client._updateAP(in.app); }},
    {"format request", false,
     [](OrvoKavel50CR &client, const Inputs &) {
         client.formatDevice();
         return true;
     }},
};

using Row = OrvoTest::CheckedWriteRow<CheckedCase>;

class OrvoKavel50CheckedWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useEmulatedHost(m_platform, &m_waits);
        m_platform->plugDrive(m_root, QStringLiteral("Tarvex  Kavel50"));
        ASSERT_TRUE(writeUpdatePackages(m_inputs, m_packages.path(), m_packages.path(),
                                        {{"launch/sec.bin", "sec"}, {"launch/sec2.bin", "sec2"}}));
    }

    void TearDown() override { resetHost(); }

    // A Kavel50 with the sample contents, a ride following a workout and training settings; the
    // other device holds the same under another id, and two rides of its own.
    static bool writeDrive(const QString &folder, bool other)
    {
        const Kavel50Drive drive(folder);
        bool written = QDir().mkpath(folder) &&
                       writeSampleDrive(drive, other ? anotherDevice() : Kavel50Drive::Identity()) &&
                       writeUserSettings(drive);
        for (int i = 1; other && i <= 2; ++i) {
            DeviceDbTree::Ride own = DeviceDbTree::sampleRide();
            own.key = Kavel50Drive::kWorkoutRideKey + i * 86400;
            own.startTime = own.key;
            own.endTime = own.key + 3600;
            own.title = QStringLiteral("Own ride %1").arg(i);
            written = written && drive.database().writeRide(own, drive.traceLogDir());
        }
        return written;
    }

    // The client of a fresh drive at the mount point, started and with its lists read.
    std::unique_ptr<OrvoKavel50CR> startClient()
    {
        EXPECT_TRUE(writeDrive(m_root, false));
        std::unique_ptr<OrvoKavel50CR> client = makeClient(m_root);
        EXPECT_TRUE(client->initial());
        m_inputs.lists = listAll(*client);
        EXPECT_FALSE(m_inputs.lists.rides.isEmpty());
        return client;
    }

    void clear()
    {
        for (const QString &folder : {m_root, m_away, m_other})
            ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    const OrvoTest::UserFolderScope m_userFolder;
    OrvoTest::HookedDeviceWaits m_waits;
    std::shared_ptr<OrvoEmulatedPlatform> m_platform = std::make_shared<OrvoEmulatedPlatform>();
    OrvoTest::OutputDir m_dir;
    OrvoTest::OutputDir m_packages;
    QString m_root = m_dir.filePath(QStringLiteral("DRIVE"));
    QString m_away = m_dir.filePath(QStringLiteral("DRIVE.pulled"));
    QString m_other = m_dir.filePath(QStringLiteral("OTHER"));
    Inputs m_inputs;
};

class OrvoKavel50CheckedWriteTableTest : public OrvoKavel50CheckedWriteTest, public ::testing::WithParamInterface<Row>
{};

} // namespace

// For each check the action makes, and for each file it copies, the drive is replaced right
// after it. The drive mounted in its place stays as it was, byte for byte; the drive the action
// began on has no file changed that the action, run without the change, does not change: an
// update cut short takes its flag back from it, and a firmware staging that answers false leaves
// it as it was. A copy replaced after a file with more to come stops there and answers false.
TEST_P(OrvoKavel50CheckedWriteTableTest, AWriteAfterItsCheckReachesOnlyTheDriveTheActionBeganOn)
{
    const Row &row = GetParam();
    OrvoTest::expectWritesReachOnlyTheDriveTheyBeganOn(
        {m_root, m_away, m_other}, row.change, row.action.severalItems, row.action.leaves,
        [this] { return startClient(); },
        [this, &row](OrvoKavel50CR &client) { return row.action.run(client, m_inputs); },
        [](const QString &folder) { return writeDrive(folder, true); });
}

INSTANTIATE_TEST_SUITE_P(All, OrvoKavel50CheckedWriteTableTest, ::testing::ValuesIn(OrvoTest::checkedWriteRows(kCases)),
                         [](const auto &i) { return OrvoTest::checkedWriteRowName(i.param); });

// An update cut by another device mounted in its drive's place takes back what it staged, from
// the drive it staged it on: no staged firmware, no order and no update flag are left there.
TEST_F(OrvoKavel50CheckedWriteTest, AnUpdateCutByAReplacedDriveTakesBackWhatItStagedFromItsOwnDrive)
{
    using At = OrvoTest::DriveSwap::At;
    struct Case
    {
        const char *name;
        // The copied file after which the drive is replaced.
        int copiedFile;
        std::function<bool(OrvoKavel50CR &)> run;
    };
    const Case cases[] = {
        {"firmware staging after its first file", 1,
         [this](OrvoKavel50CR &client) { return client._updateTotal(m_inputs.firmware, QString()); }},
        // The firmware's three files arrived whole; the LaunchSec package's first then goes.
        {"factory restore after its firmware was staged", 4,
         [this](OrvoKavel50CR &client) {
             OrvoKavel50::setRestorePhase(true);
             return client._restoreFactory(m_packages.path());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OrvoKavel50CR> client = startClient();
        ASSERT_TRUE(writeDrive(m_other, true));
        const QMap<QString, QByteArray> second = OrvoTest::filesUnder(m_other);
        bool answered = true;
        {
            const OrvoTest::DriveSwap swap(m_root, m_away, m_other, At::CopiedFile, c.copiedFile);
            answered = c.run(*client);
            ASSERT_TRUE(swap.swapped());
        }
        OrvoKavel50::setRestorePhase(false);
        OrvoEnv::instance()->setForceDeviceUpdate(false);
        client.reset();
        EXPECT_FALSE(answered);
        EXPECT_TRUE(OrvoTest::filesUnder(m_root) == second) << "the drive mounted in its place was changed";
        const QStringList left = QDir(m_away).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString &name : left)
            EXPECT_FALSE(name.startsWith(QStringLiteral("Tarv3x!#@")) || name == QStringLiteral("Update.ini") ||
                         name == QStringLiteral("updating@@!.ini"))
                << "left on the drive the update began on: " << qPrintable(name);
        clear();
    }
}
